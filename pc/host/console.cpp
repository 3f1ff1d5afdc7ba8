#include "pc/host/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/host/child.h"
#include "pc/host/console_socket.h"
#include "pc/host/cp437.h"
#include "pc/host/key_decoder.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/renderer.h"
#include "pc/host/terminal.h"

namespace pc::host {
namespace {

// What a terminal needs to be usable by a shell again, for the signal path
// (the normal path uses Renderer::Finish).
constexpr char kSignalRestoreBytes[] = "\x1b[0m\x1b[?7h\x1b[?25h\r\n";
constexpr uint32_t kMaxBellsPerRefresh = 3;
// A monitor that has not sent its greeting by then is dropped, so a stray
// connection cannot hold the console.
constexpr uint64_t kMonitorGreetingNanos = 5'000'000'000;  // 5 s
// While this much output waits for a slow monitor, frames are skipped: the
// renderer's shadow stays what was sent, so the next frame drawn after the
// monitor catches up carries every change. The buffer never holds much more
// than this and one frame, and the door never waits for the monitor.
constexpr std::size_t kMonitorBehindBytes = 16 * 1024;

struct Frame {
  std::vector<uint8_t> video;
  int rows = 0;
  ScreenCursor cursor;
};

struct Console {
  bool started = false;
  bool attached = false;
  bool lent_to_child = false;  // a child program has the terminal in its own modes
  int input_fd = -1;
  int output_fd = -1;
  bool owns_fd = false;  // a device we opened and must close
  bool stderr_is_console = false;
  bool one_terminal = true;  // input and output are the same terminal device
  int watch_id = -1;
  Renderer renderer;
  Frame last;
  uint64_t next_check_nanos = 0;
  uint64_t key_due_nanos = 0;  // the key decoder's lone ESC, 0: none
  uint32_t bells_rung = 0;     // of the screen's bells, those already sounded
  std::string dump_path;
  // kAuto on a terminal: the terminal may yet turn out to be the caller's
  // line (a remote caller on stdio). The console takes it only when the
  // program first reads the sysop's keyboard or ends, unless a line has
  // claimed it by then.
  bool pending_auto = false;
  // The console is a monitor on the socket (QUICKSIFT_CONSOLE=unix:PATH):
  // output goes to g_monitor, input_fd and output_fd are unused.
  bool on_socket = false;
};

Console g_console;

// Set by SIGWINCH: the terminal's size is asked again at the next refresh.
volatile sig_atomic_t g_terminal_resized = 0;

void OnTerminalResized(int signal_number) {
  (void)signal_number;
  g_terminal_resized = 1;
}

// The console terminal's size for the renderer (0 by 0 when it cannot say).
void AskTerminalSize() {
  winsize size{};
  if (ioctl(g_console.output_fd, TIOCGWINSZ, &size) != 0) size = winsize{};
  g_console.renderer.SetTerminalSize(size.ws_row, size.ws_col);
}

// The socket console: the listening socket and the one connection served
// (greeting or attached). Protocol in console_socket.h.
struct MonitorLink {
  int listen_fd = -1;
  int listen_watch = -1;
  int fd = -1;  // the connection, -1: none
  int watch_id = -1;
  short watched_events = 0;
  bool greeted = false;
  std::string greeting;  // the greeting line read so far
  uint64_t greeting_deadline_nanos = 0;
  MonitorStreamDecoder decoder;
  std::string pending;  // output the monitor has not taken yet
};

MonitorLink g_monitor;

// Log lines held while the console draws on standard error's terminal. A
// fixed buffer, so the fatal-signal path can still write what is held.
constexpr std::size_t kHeldLogBytes = 16 * 1024;
char g_held_log[kHeldLogBytes];
volatile std::size_t g_held_length = 0;

void WriteHeldLog() {
  const std::size_t length = g_held_length;
  if (length == 0) return;
  WriteAll(STDERR_FILENO, g_held_log, length);
  g_held_length = 0;
}

// Async-signal-safe: runs after the terminals are back in their own modes.
void WriteHeldLogFromSignal() {
  const std::size_t length = g_held_length;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t written = write(STDERR_FILENO, g_held_log + done, length - done);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  g_held_length = 0;
}

bool SameCursor(const ScreenCursor& a, const ScreenCursor& b) {
  return a.row == b.row && a.column == b.column && a.start_line == b.start_line &&
         a.end_line == b.end_line;
}

// The bells the screen has rung so far.
uint32_t BellsSoFar() {
  ScreenView view;
  ReadMachineScreen(view);
  return view.bells;
}

void Detach();
void SendToMonitor(const std::string& data);
void DropMonitor(const char* refusal = nullptr);

// Draws the current frame when it differs from the last one, and sounds the
// bells rung since; returns whether it sent anything.
bool Draw() {
  if (g_console.on_socket && g_monitor.pending.size() >= kMonitorBehindBytes) return false;
  ScreenView view;
  if (!ReadMachineScreen(view) || view.cells.empty()) return false;
  const std::span<const uint8_t> video = view.cells;
  const int rows = view.rows;
  const ScreenCursor cursor = view.cursor;
  const uint32_t bell_count = view.bells;
  if (bell_count < g_console.bells_rung) g_console.bells_rung = bell_count;  // a new machine
  const uint32_t bells = bell_count - g_console.bells_rung;
  Frame& last = g_console.last;
  if (bells == 0 && g_console.renderer.has_drawn() && rows == last.rows &&
      SameCursor(cursor, last.cursor) &&
      std::memcmp(video.data(), last.video.data(), video.size()) == 0) {
    return false;
  }
  last.video.assign(video.begin(), video.end());
  last.rows = rows;
  last.cursor = cursor;
  std::string out;
  g_console.renderer.Render(video, rows, cursor, out);
  // A burst of bells between two refreshes would only be noise: at most a
  // few are sounded.
  out.append(std::min<uint32_t>(bells, kMaxBellsPerRefresh), '\a');
  g_console.bells_rung += bells;
  if (g_console.on_socket) {
    SendToMonitor(out);
  } else if (!WriteAll(g_console.output_fd, out.data(), out.size())) {
    Detach();
  }
  return true;
}

void Detach() {
  if (!g_console.attached) return;
  if (g_console.on_socket) {
    DropMonitor();
    return;
  }
  g_console.attached = false;
  if (g_console.watch_id >= 0) {
    UnwatchDescriptor(g_console.watch_id);
    g_console.watch_id = -1;
  }
  if (!g_console.lent_to_child) {
    std::string out;
    g_console.renderer.Finish(out);
    WriteAll(g_console.output_fd, out.data(), out.size());
    RestoreTerminal(g_console.output_fd);
    if (!g_console.one_terminal) RestoreTerminal(g_console.input_fd);
  }
  g_console.lent_to_child = false;
  if (g_console.owns_fd) close(g_console.output_fd);
  g_console.input_fd = g_console.output_fd = -1;
  g_console.owns_fd = false;
  g_console.stderr_is_console = false;
  g_console.key_due_nanos = 0;
  WriteHeldLog();
}

// After a fatal signal has put the terminals back: what the log held, and
// the socket file goes.
void AfterSignalRestore() {
  WriteHeldLogFromSignal();
  RemoveConsoleSocketFromSignal();
}

void NoteKeyDecoderDue(uint64_t due_nanos) {
  g_console.key_due_nanos = due_nanos;
  if (due_nanos != 0) WakeMachineAt(due_nanos);
}

void OnInput(short revents) {
  if (!g_console.attached) return;
  if (revents & POLLIN) {
    uint8_t bytes[256];
    const ssize_t count = read(g_console.input_fd, bytes, sizeof bytes);
    if (count > 0) {
      const uint64_t now = MachineNanos();
      FeedKeyBytes(bytes, static_cast<std::size_t>(count), now);
      NoteKeyDecoderDue(KeyDecoderTick(now));
      return;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of file or EIO: the terminal is gone.
    Detach();
    return;
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) Detach();
}

bool Fail(const std::string& message, std::string* error) {
  if (error != nullptr) {
    *error = message;
  } else {
    LogLine(message);
  }
  return false;
}

// Raw mode on the console's descriptors; one setting serves both when they
// are the same terminal (modes belong to the device).
bool MakeConsoleRaw(int input_fd, int output_fd, bool one_terminal, std::string& why) {
  if (!MakeRaw(output_fd, why, kSignalRestoreBytes)) return false;
  if (!one_terminal && !MakeRaw(input_fd, why)) {
    RestoreTerminal(output_fd);
    return false;
  }
  return true;
}

// A child program the machine runs gets the terminal in the modes it had
// before us, the cursor shown and below the screen; afterwards the terminal
// is raw again and the screen is drawn anew over whatever the child left.
void OnChild(ChildPhase phase) {
  // A monitor's socket is no terminal a child could use.
  if (!g_console.attached || g_console.on_socket) return;
  if (phase == ChildPhase::kBefore && !g_console.lent_to_child) {
    Draw();
    std::string out;
    g_console.renderer.Finish(out);
    WriteAll(g_console.output_fd, out.data(), out.size());
    RestoreTerminal(g_console.output_fd);
    if (!g_console.one_terminal) RestoreTerminal(g_console.input_fd);
    g_console.lent_to_child = true;
    WriteHeldLog();
  } else if (phase == ChildPhase::kAfter && g_console.lent_to_child) {
    std::string why;
    if (!MakeConsoleRaw(g_console.input_fd, g_console.output_fd, g_console.one_terminal, why)) {
      LogLine("console: " + why);
      Detach();
      return;
    }
    g_console.lent_to_child = false;
    g_console.renderer.Invalidate();
    Draw();
  }
}

bool Attach(int input_fd, int output_fd, bool owns_fd, std::string* error) {
  std::string why;
  const bool one_terminal = input_fd == output_fd || SameTerminal(input_fd, output_fd);
  if (!MakeConsoleRaw(input_fd, output_fd, one_terminal, why)) {
    if (owns_fd) close(output_fd);
    return Fail("console: " + why, error);
  }
  static bool child_hook_added = false;
  if (!child_hook_added) {
    child_hook_added = true;
    AddChildHook(OnChild);
  }
  g_console.attached = true;
  g_console.input_fd = input_fd;
  g_console.output_fd = output_fd;
  g_console.owns_fd = owns_fd;
  g_console.one_terminal = one_terminal;
  g_console.lent_to_child = false;
  g_console.stderr_is_console = SameTerminal(STDERR_FILENO, output_fd);
  const char* term = std::getenv("TERM");
  RendererOptions options;
  // The Linux console prints DECSCUSR instead of obeying it.
  options.cursor_shape = term == nullptr || std::strncmp(term, "linux", 5) != 0;
  // 80x24 is many a terminal's default: the sysop still sees the door
  // working, one row short, rather than a notice.
  options.follow_cursor = true;
  g_console.renderer = Renderer(options);
  AskTerminalSize();
  struct sigaction resized {};
  resized.sa_handler = OnTerminalResized;
  sigemptyset(&resized.sa_mask);
  resized.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resized, nullptr);
  g_console.last = Frame{};
  g_console.next_check_nanos = 0;
  g_console.key_due_nanos = 0;
  g_console.bells_rung = BellsSoFar();
  SetAfterSignalRestoreHook(AfterSignalRestore);
  StartKeyDecoder(term, EnvironmentSendsUtf8());
  g_console.watch_id = WatchDescriptor(input_fd, OnInput);
  return true;
}

// --- The console on a socket ---------------------------------------------

void OnMonitorReady(short revents);

void WatchMonitor(short events) {
  if (g_monitor.fd < 0 || (g_monitor.watch_id >= 0 && g_monitor.watched_events == events)) return;
  if (g_monitor.watch_id >= 0) UnwatchDescriptor(g_monitor.watch_id);
  g_monitor.watch_id = WatchDescriptor(g_monitor.fd, OnMonitorReady, events);
  g_monitor.watched_events = events;
}

// Sends what waits for the monitor as far as it takes it now; the rest goes
// when the socket can take more. False when the monitor is gone (dropped).
bool FlushMonitor() {
  std::size_t sent = 0;
  while (sent < g_monitor.pending.size()) {
    const ssize_t count = send(g_monitor.fd, g_monitor.pending.data() + sent,
                               g_monitor.pending.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    DropMonitor();
    return false;
  }
  g_monitor.pending.erase(0, sent);
  WatchMonitor(g_monitor.pending.empty() ? POLLIN : static_cast<short>(POLLIN | POLLOUT));
  return true;
}

void SendToMonitor(const std::string& data) {
  if (g_monitor.fd < 0) return;
  g_monitor.pending += data;
  FlushMonitor();
}

// Tells a connection why it is not served and closes it. What it sent is
// read first: closing with unread input would reset the connection and
// could lose the answer before the peer reads it.
void RefuseConnection(int fd, const std::string& why) {
  char discard[512];
  for (int reads = 0; reads < 16 && recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++reads) {
  }
  const std::string line = kMonitorRefusedPrefix + why + "\n";
  const ssize_t ignored = send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)ignored;
  close(fd);
}

// Ends the connection served, attached or still greeting (refusal: the
// reason it is told first); the door runs headless again and the socket
// waits for the next monitor.
void DropMonitor(const char* refusal) {
  if (g_monitor.fd < 0) return;
  if (g_monitor.watch_id >= 0) UnwatchDescriptor(g_monitor.watch_id);
  if (refusal != nullptr) {
    RefuseConnection(g_monitor.fd, refusal);
  } else {
    close(g_monitor.fd);
  }
  g_monitor.fd = -1;
  g_monitor.watch_id = -1;
  g_monitor.watched_events = 0;
  g_monitor.greeted = false;
  g_monitor.greeting.clear();
  g_monitor.pending.clear();
  g_monitor.decoder.Reset();
  if (g_console.on_socket) {
    g_console.attached = false;
    g_console.on_socket = false;
    g_console.key_due_nanos = 0;
    ResetKeyDecoder();
  }
}

// The monitor's greeting was good: the sysop is attached.
void AttachMonitor(const MonitorGreeting& greeting) {
  g_monitor.greeted = true;
  g_monitor.greeting.clear();
  g_console.attached = true;
  g_console.on_socket = true;
  g_console.input_fd = g_console.output_fd = -1;
  g_console.owns_fd = false;
  g_console.stderr_is_console = false;
  g_console.lent_to_child = false;
  RendererOptions options;
  options.cursor_shape = greeting.term.compare(0, 5, "linux") != 0;
  g_console.renderer = Renderer(options);
  g_console.renderer.SetTerminalSize(greeting.rows, greeting.columns);
  g_console.last = Frame{};
  g_console.next_check_nanos = 0;
  g_console.key_due_nanos = 0;
  g_console.bells_rung = BellsSoFar();
  StartKeyDecoder(greeting.term.c_str(), greeting.utf8_keys);
  SendToMonitor(kMonitorAccepted);
  if (g_console.attached) Draw();
}

// Key bytes and size changes from the attached monitor.
void FeedMonitorStream(const uint8_t* bytes, std::size_t count) {
  MonitorStreamDecoder::Output decoded;
  const bool good = g_monitor.decoder.Feed(bytes, count, decoded);
  const uint64_t now = MachineNanos();
  if (!decoded.keys.empty()) {
    FeedKeyBytes(reinterpret_cast<const uint8_t*>(decoded.keys.data()), decoded.keys.size(), now);
    NoteKeyDecoderDue(KeyDecoderTick(now));
  }
  if (!good) {
    LogLine("console: the monitor sent a bad control frame; dropped it");
    DropMonitor();
    return;
  }
  if (decoded.resized) {
    g_console.renderer.SetTerminalSize(decoded.rows, decoded.columns);
    Draw();
  }
}

// Bytes of the greeting line; what follows it in the same read is the
// monitor's stream.
void ReadMonitorGreeting(const uint8_t* bytes, std::size_t count) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(bytes, '\n', count));
  const std::size_t taken = end == nullptr ? count : static_cast<std::size_t>(end - bytes);
  g_monitor.greeting.append(reinterpret_cast<const char*>(bytes), taken);
  if (g_monitor.greeting.size() + 1 > kMaxMonitorGreetingBytes) {
    DropMonitor("greeting too long");
    return;
  }
  if (end == nullptr) return;
  MonitorGreeting greeting;
  std::string why;
  if (!ParseMonitorGreeting(g_monitor.greeting, greeting, why)) {
    DropMonitor(why.c_str());
    return;
  }
  AttachMonitor(greeting);
  if (g_monitor.fd >= 0 && taken + 1 < count) FeedMonitorStream(end + 1, count - taken - 1);
}

void OnMonitorReady(short revents) {
  if (g_monitor.fd < 0) return;
  if (revents & POLLOUT) {
    if (!FlushMonitor()) return;
    // Caught up: draw what was skipped meanwhile.
    if (g_monitor.pending.empty() && g_console.on_socket) Draw();
  }
  if (revents & POLLIN) {
    uint8_t bytes[4096];
    const ssize_t count = recv(g_monitor.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count > 0) {
      if (g_monitor.greeted) {
        FeedMonitorStream(bytes, static_cast<std::size_t>(count));
      } else {
        ReadMonitorGreeting(bytes, static_cast<std::size_t>(count));
      }
      return;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    DropMonitor();  // the monitor left (end of file) or its connection failed
    return;
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) DropMonitor();
}

void OnMonitorConnect(short revents) {
  (void)revents;
  for (;;) {
    const int fd = accept4(g_monitor.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: no more waiting; other errors: try at the next event
    if (!PeerIsTrusted(fd)) {
      close(fd);
      continue;
    }
    if (g_monitor.fd >= 0) {
      RefuseConnection(fd, kMonitorInUse);
      continue;
    }
    g_monitor.fd = fd;
    g_monitor.greeted = false;
    g_monitor.greeting.clear();
    g_monitor.pending.clear();
    g_monitor.decoder.Reset();
    g_monitor.greeting_deadline_nanos = MachineNanos() + kMonitorGreetingNanos;
    WatchMonitor(POLLIN);
  }
}

// A connection that keeps silent past its time is not served.
void CheckMonitorGreetingTime() {
  if (g_monitor.fd < 0 || g_monitor.greeted) return;
  if (MachineNanos() < g_monitor.greeting_deadline_nanos) return;
  DropMonitor("no greeting");
}

bool ListenForMonitor(const std::string& path, std::string* error) {
  std::string why;
  const int fd = ListenConsoleSocket(path, why);
  const std::string message = "QUICKSIFT_CONSOLE=unix:" + path + ": " + why;
  if (fd < 0) {
    if (error != nullptr) {
      *error = message;
      return false;
    }
    // A console that cannot be had is a bad machine setting: the run ends
    // before the program starts, as with any other (nothing is taken yet
    // that the kernel does not give back).
    const std::string line = "quicksift: " + message + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    _exit(2);
  }
  g_monitor = MonitorLink{};
  g_monitor.listen_fd = fd;
  g_monitor.listen_watch = WatchDescriptor(fd, OnMonitorConnect);
  // A fatal signal must remove the socket file too.
  InstallFatalSignalHandlers();
  SetAfterSignalRestoreHook(AfterSignalRestore);
  return true;
}

void StopListening() {
  DropMonitor();
  if (g_monitor.listen_fd < 0) return;
  if (g_monitor.listen_watch >= 0) UnwatchDescriptor(g_monitor.listen_watch);
  close(g_monitor.listen_fd);
  g_monitor.listen_fd = -1;
  g_monitor.listen_watch = -1;
  RemoveConsoleSocket();
}

void WriteScreenDump() {
  if (g_console.dump_path.empty()) return;
  const std::string text = ScreenText();
  const int fd = open(g_console.dump_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogLine("cannot write the screen dump " + g_console.dump_path + ": " + strerror(errno));
    return;
  }
  const bool written = WriteAll(fd, text.data(), text.size());
  if (close(fd) != 0 || !written) {
    LogLine("cannot write the screen dump " + g_console.dump_path + ": " + strerror(errno));
  }
}

}  // namespace

bool StartConsole(const ConsoleSetting& setting, const std::string& screen_dump_path,
                  std::string* error) {
  if (g_console.started) {
    Detach();
    StopListening();
    g_console.started = false;
  }
  g_console.started = true;
  g_console.dump_path = screen_dump_path;
  switch (setting.kind) {
    case ConsoleKind::kAuto:
      if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        g_console.pending_auto = true;
        return true;
      }
      // Standard input and output are no terminal, so the caller is not at
      // the console: the sysop's terminal, if there is one, is /dev/tty.
      if (const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); fd >= 0) {
        return Attach(fd, fd, true, error);
      }
      return true;
    case ConsoleKind::kTty:
      if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        return Fail("QUICKSIFT_CONSOLE=tty: standard input and output are not a terminal", error);
      }
      return Attach(STDIN_FILENO, STDOUT_FILENO, false, error);
    case ConsoleKind::kDevice: {
      const int fd = open(setting.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        return Fail("QUICKSIFT_CONSOLE=" + setting.path + ": " + strerror(errno), error);
      }
      if (!isatty(fd)) {
        close(fd);
        return Fail("QUICKSIFT_CONSOLE=" + setting.path + ": not a terminal", error);
      }
      return Attach(fd, fd, true, error);
    }
    case ConsoleKind::kUnix:
      return ListenForMonitor(setting.path, error);
    case ConsoleKind::kNone:
      return true;
  }
  return true;
}

void RefreshConsole(bool force) {
  CheckMonitorGreetingTime();
  if (!g_console.attached || g_console.lent_to_child) return;
  if (g_terminal_resized && !g_console.on_socket) {
    g_terminal_resized = 0;
    AskTerminalSize();
    force = true;
  }
  const uint64_t now = MachineNanos();
  if (g_console.key_due_nanos != 0 && now >= g_console.key_due_nanos) {
    NoteKeyDecoderDue(KeyDecoderTick(now));
  }
  if (!force && now < g_console.next_check_nanos) return;
  g_console.next_check_nanos = now + kRefreshIntervalNanos;
  // A screen that just changed may change again within the interval; the
  // machine is asked to look again at its end even if the program goes idle
  // meanwhile. A quiet screen asks for nothing, so an idle door sleeps.
  if (Draw() && g_console.attached) WakeMachineAt(g_console.next_check_nanos);
}

void StopConsole() {
  if (!g_console.started) return;
  ActivatePendingConsole();
  if (g_console.attached) Draw();
  Detach();
  StopListening();
  WriteScreenDump();
  WriteHeldLog();
  g_console.started = false;
}

void LogLine(const std::string& line) {
  if (g_console.attached && !g_console.lent_to_child && g_console.stderr_is_console) {
    // Written now, the line would land in the middle of the drawn screen (raw
    // mode, no carriage return) and the shadow would no longer match. Held,
    // it comes out after the terminal is restored, below the final screen.
    const std::size_t length = g_held_length;
    if (length + line.size() + 1 <= kHeldLogBytes) {
      std::memcpy(g_held_log + length, line.data(), line.size());
      g_held_log[length + line.size()] = '\n';
      std::atomic_signal_fence(std::memory_order_seq_cst);
      g_held_length = length + line.size() + 1;
      return;
    }
    // No room: write it through and redraw the screen over it later.
    const std::string text = line + "\r\n";
    WriteAll(STDERR_FILENO, text.data(), text.size());
    g_console.renderer.Invalidate();
    return;
  }
  const std::string text = line + "\n";
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

bool ConsoleAttached() {
  ActivatePendingConsole();
  return g_console.attached;
}

void ActivatePendingConsole() {
  if (!g_console.pending_auto) return;
  g_console.pending_auto = false;
  Attach(STDIN_FILENO, STDOUT_FILENO, false, nullptr);
}

void ReleaseConsoleTerminal(int fd) {
  if (g_console.pending_auto) {
    if (!SameTerminal(fd, STDIN_FILENO) && !SameTerminal(fd, STDOUT_FILENO)) return;
    // The terminal on stdio is the caller's. The sysop's screen is the
    // controlling terminal when that is another one.
    g_console.pending_auto = false;
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    if (SameTerminal(tty, fd)) {
      close(tty);
      return;
    }
    Attach(tty, tty, true, nullptr);
    return;
  }
  if (!g_console.attached || g_console.on_socket) return;
  if (fd != g_console.output_fd && fd != g_console.input_fd &&
      !SameTerminal(fd, g_console.output_fd) && !SameTerminal(fd, g_console.input_fd)) {
    return;
  }
  Draw();
  Detach();
}

std::string ScreenText() {
  ScreenView view;
  std::string text;
  if (!ReadMachineScreen(view) || view.cells.empty()) return text;
  const std::span<const uint8_t> video = view.cells;
  const int rows = view.rows;
  for (int row = 0; row < rows; ++row) {
    const std::size_t start = text.size();
    std::size_t kept = start;  // end of the row without its trailing blanks
    for (int column = 0; column < kScreenColumns; ++column) {
      AppendCp437AsUtf8(video[static_cast<std::size_t>(row * kScreenColumns + column) * 2], text);
      if (text.back() != ' ') kept = text.size();
    }
    text.resize(kept);
    text += '\n';
  }
  return text;
}

}  // namespace pc::host
