#include "pc/host/console/console.h"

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

#include "pc/host/console/console_monitor.h"
#include "pc/host/console/console_socket.h"
#include "pc/host/console/key_decoder.h"
#include "pc/host/console/renderer.h"
#include "pc/host/console/screen_dump.h"
#include "pc/host/environment.h"
#include "pc/host/held_log.h"
#include "pc/host/line/child.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/terminal.h"

namespace pc::host {
namespace {

// What a terminal needs to be usable by a shell again, for the signal path
// (the normal path uses Renderer::Finish).
constexpr char kSignalRestoreBytes[] = "\x1b[0m\x1b[?7h\x1b[?25h\r\n";
constexpr uint32_t kMaxBellsPerRefresh = 3;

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
  bool drew_last_check = false;  // the last check found the screen changed
  uint64_t key_due_nanos = 0;    // the key decoder's lone ESC, 0: none
  uint32_t bells_rung = 0;       // of the screen's bells, those already sounded
  std::string dump_path;
  // kAuto on a terminal: the terminal may yet turn out to be the caller's
  // line (a remote caller on stdio). The console takes it only when the
  // program first reads the sysop's keyboard or ends, unless a line has
  // claimed it by then.
  bool pending_auto = false;
  // The console is a monitor on the socket (QUICKSIFT_CONSOLE=unix:PATH):
  // output goes to the monitor (console_monitor.h), input_fd and output_fd
  // are unused.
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

// Draws the current frame when it differs from the last one, and sounds the
// bells rung since; returns whether it sent anything.
bool Draw() {
  if (g_console.on_socket && MonitorBehind()) return false;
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

// Whether log lines are held now: the console draws on the terminal
// standard error goes to.
bool HoldingLogLines() {
  return g_console.attached && !g_console.lent_to_child && g_console.stderr_is_console;
}

void RedrawAfterLogLine() {
  g_console.renderer.Invalidate();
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
// While the child has it, the machine's poll (the relay's) leaves the
// terminal's input alone: what the sysop types is read once the child has
// ended, as keys.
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
    if (g_console.watch_id >= 0) UnwatchDescriptor(g_console.watch_id);
    g_console.watch_id = -1;
    WriteHeldLog();
  } else if (phase == ChildPhase::kAfter && g_console.lent_to_child) {
    std::string why;
    if (!MakeConsoleRaw(g_console.input_fd, g_console.output_fd, g_console.one_terminal, why)) {
      LogLine("console: " + why);
      Detach();
      return;
    }
    g_console.lent_to_child = false;
    g_console.watch_id = WatchDescriptor(g_console.input_fd, OnInput);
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
  const char* term = EnvironmentValue("TERM");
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
  SetLogHolder(HoldingLogLines, RedrawAfterLogLine);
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
      if (!ListenForMonitor(setting.path, error)) return false;
      // A fatal signal must remove the socket file too.
      InstallFatalSignalHandlers();
      SetAfterSignalRestoreHook(AfterSignalRestore);
      return true;
    case ConsoleKind::kNone:
      return true;
  }
  return true;
}

namespace {

// The screen's part of a refresh (RefreshConsole), the watchers' refreshed
// first.
void RefreshScreen(bool force) {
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
  if (!force && now < g_console.next_check_nanos) {
    // A screen that just changed may change again within the interval; the
    // machine is asked to look again at its end even if the program goes
    // idle meanwhile (a wake-up once asked for is taken by the first wait).
    if (g_console.drew_last_check) WakeMachineAt(g_console.next_check_nanos);
    return;
  }
  g_console.next_check_nanos = now + kRefreshIntervalNanos;
  // A quiet screen asks for nothing, so an idle door sleeps.
  g_console.drew_last_check = Draw() && g_console.attached;
  if (g_console.drew_last_check) WakeMachineAt(g_console.next_check_nanos);
}

}  // namespace

void RefreshConsole(bool force) {
  CheckMonitorGreetingTime();
  RefreshWatchers(force);
  RefreshScreen(force);
}

void RefreshConsoleBeforeWait() {
  CheckMonitorGreetingTime();
  RefreshWatchers(!WatchersSentAChangeLast());
  RefreshScreen(!g_console.drew_last_check);
}

void StopConsole() {
  if (!g_console.started) return;
  ActivatePendingConsole();
  if (g_console.attached) Draw();
  RefreshWatchers(true);
  Detach();
  StopListening();
  WriteScreenDump(g_console.dump_path);
  WriteHeldLog();
  g_console.started = false;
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

void AttachConsoleToMonitor(const std::string& term, bool utf8_keys, int rows, int columns) {
  g_console.attached = true;
  g_console.on_socket = true;
  g_console.input_fd = g_console.output_fd = -1;
  g_console.owns_fd = false;
  g_console.stderr_is_console = false;
  g_console.lent_to_child = false;
  RendererOptions options;
  options.cursor_shape = term.compare(0, 5, "linux") != 0;
  g_console.renderer = Renderer(options);
  g_console.renderer.SetTerminalSize(rows, columns);
  g_console.last = Frame{};
  g_console.next_check_nanos = 0;
  g_console.key_due_nanos = 0;
  g_console.bells_rung = BellsSoFar();
  StartKeyDecoder(term.c_str(), utf8_keys);
}

void DetachConsoleFromMonitor() {
  if (!g_console.on_socket) return;
  g_console.attached = false;
  g_console.on_socket = false;
  g_console.key_due_nanos = 0;
  ResetKeyDecoder();
}

void ConsoleKeyBytes(const uint8_t* bytes, std::size_t count) {
  const uint64_t now = MachineNanos();
  FeedKeyBytes(bytes, count, now);
  NoteKeyDecoderDue(KeyDecoderTick(now));
}

void ConsoleResized(int rows, int columns) {
  g_console.renderer.SetTerminalSize(rows, columns);
  Draw();
}

void DrawForMonitor() {
  if (g_console.attached && g_console.on_socket) Draw();
}

}  // namespace pc::host
