#include "pc/host/console/console_monitor.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "pc/host/console/console_socket.h"
#include "pc/host/held_log.h"
#include "pc/host/line/child.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/terminal.h"

namespace pc::host {
namespace {

// A connection that has not sent its greeting by then is dropped, so a stray
// connection cannot hold a place.
constexpr uint64_t kGreetingNanos = 5'000'000'000;  // 5 s
// While this much output waits for a slow reader, its frames are skipped:
// what it was last sent stays what it has, so the next frame drawn after it
// catches up carries every change. The buffer never holds much more than
// this and one frame, and the door never waits for a reader.
constexpr std::size_t kBehindBytes = 16 * 1024;
// Places for connections: the keyboard's, the watchers' and a few still
// greeting. One more is closed at once.
constexpr int kMaxConnections = kMaxConsoleWatchers + 8;

enum class Stage : uint8_t { kFree, kGreeting, kMonitor, kWatcher, kKeyboard };

// One connection on the socket console. Protocol in console_socket.h.
struct Connection {
  Stage stage = Stage::kFree;
  int fd = -1;
  int watch_id = -1;
  short watched_events = 0;
  std::string greeting;  // the greeting line read so far
  uint64_t greeting_deadline_nanos = 0;
  std::string pending;           // output not taken yet
  MonitorStreamDecoder decoder;  // the monitor's stream
  int key_high = -1;             // a keyboard's half key word, -1: none
  // A watcher: what it was last sent (sent_rows 0: nothing yet).
  int sent_rows = 0;
  std::vector<uint8_t> sent_cells;
  ScreenCursor sent_cursor;
  uint64_t sent_status_version = 0;
  bool sent_status = false;
};

struct SocketConsole {
  int listen_fd = -1;
  int listen_watch = -1;
  std::array<Connection, kMaxConnections> connections;
  int monitor = -1;   // the place of the attached monitor, -1: none
  int keyboard = -1;  // the place that has the keyboard (the monitor's or a keyboard's)
  uint64_t next_watch_nanos = 0;
  bool sent_last_refresh = false;  // the last refresh sent a watcher a change
  bool child_hook_added = false;
};

SocketConsole g_socket;

void DropConnection(int index, const char* refusal);
void OnConnectionReady(int index, short revents);

void WatchConnection(int index, short events) {
  Connection& c = g_socket.connections[index];
  if (c.fd < 0 || (c.watch_id >= 0 && c.watched_events == events)) return;
  if (c.watch_id >= 0) UnwatchDescriptor(c.watch_id);
  c.watch_id = WatchDescriptor(
      c.fd, [index](short revents) { OnConnectionReady(index, revents); }, events);
  c.watched_events = events;
}

// Sends what waits for the connection as far as it takes it now; the rest
// goes when the socket can take more. False when it is gone (dropped).
bool Flush(int index) {
  Connection& c = g_socket.connections[index];
  std::size_t sent = 0;
  while (sent < c.pending.size()) {
    const ssize_t count =
        send(c.fd, c.pending.data() + sent, c.pending.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    DropConnection(index, nullptr);
    return false;
  }
  c.pending.erase(0, sent);
  WatchConnection(index, c.pending.empty() ? POLLIN : static_cast<short>(POLLIN | POLLOUT));
  return true;
}

void Send(int index, const std::string& data) {
  Connection& c = g_socket.connections[index];
  if (c.fd < 0) return;
  c.pending += data;
  Flush(index);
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

// Ends a connection, whatever its stage (refusal: the reason it is told
// first). The monitor's end leaves the door headless again; the keyboard is
// free for the next.
void DropConnection(int index, const char* refusal) {
  Connection& c = g_socket.connections[index];
  if (c.fd < 0) return;
  if (c.watch_id >= 0) UnwatchDescriptor(c.watch_id);
  if (refusal != nullptr) {
    RefuseConnection(c.fd, refusal);
  } else {
    close(c.fd);
  }
  c = Connection{};
  if (g_socket.keyboard == index) g_socket.keyboard = -1;
  if (g_socket.monitor == index) {
    g_socket.monitor = -1;
    DetachConsoleFromMonitor();
  }
}

int WatcherCount() {
  int count = 0;
  for (const Connection& c : g_socket.connections) count += c.stage == Stage::kWatcher ? 1 : 0;
  return count;
}

// Key bytes and size changes from the attached monitor.
void FeedMonitorStream(int index, const uint8_t* bytes, std::size_t count) {
  MonitorStreamDecoder::Output decoded;
  const bool good = g_socket.connections[index].decoder.Feed(bytes, count, decoded);
  if (!decoded.keys.empty()) {
    ConsoleKeyBytes(reinterpret_cast<const uint8_t*>(decoded.keys.data()), decoded.keys.size());
  }
  if (!good) {
    LogLine("console: the monitor sent a bad control frame; dropped it");
    DropConnection(index, nullptr);
    return;
  }
  if (decoded.resized) ConsoleResized(decoded.rows, decoded.columns);
}

// Key words from a keyboard, high byte first; a word may be cut between two
// reads.
void FeedKeyboardStream(int index, const uint8_t* bytes, std::size_t count) {
  Connection& c = g_socket.connections[index];
  for (std::size_t i = 0; i < count; ++i) {
    if (c.key_high < 0) {
      c.key_high = bytes[i];
      continue;
    }
    const auto word = static_cast<uint16_t>(c.key_high << 8 | bytes[i]);
    c.key_high = -1;
    if (word != 0) TypeKey(word);
  }
}

void FeedStream(int index, const uint8_t* bytes, std::size_t count) {
  switch (g_socket.connections[index].stage) {
    case Stage::kMonitor:
      FeedMonitorStream(index, bytes, count);
      break;
    case Stage::kKeyboard:
      FeedKeyboardStream(index, bytes, count);
      break;
    default:
      break;  // a watcher's bytes are ignored
  }
}

// The greeting was good: the connection is served as what it said it is.
void Admit(int index, ConsoleRole role, const MonitorGreeting& greeting) {
  Connection& c = g_socket.connections[index];
  c.greeting.clear();
  switch (role) {
    case ConsoleRole::kMonitor:
      c.stage = Stage::kMonitor;
      g_socket.monitor = g_socket.keyboard = index;
      AttachConsoleToMonitor(greeting.term, greeting.utf8_keys, greeting.rows, greeting.columns);
      Send(index, kMonitorAccepted);
      DrawForMonitor();
      break;
    case ConsoleRole::kKeyboard:
      c.stage = Stage::kKeyboard;
      g_socket.keyboard = index;
      Send(index, kMonitorAccepted);
      break;
    case ConsoleRole::kWatcher:
      c.stage = Stage::kWatcher;
      Send(index, kMonitorAccepted);
      RefreshWatchers(true);
      break;
  }
}

// Bytes of the greeting line; what follows it in the same read is the
// connection's stream.
void ReadGreeting(int index, const uint8_t* bytes, std::size_t count) {
  Connection& c = g_socket.connections[index];
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(bytes, '\n', count));
  const std::size_t taken = end == nullptr ? count : static_cast<std::size_t>(end - bytes);
  c.greeting.append(reinterpret_cast<const char*>(bytes), taken);
  if (c.greeting.size() + 1 > kMaxMonitorGreetingBytes) {
    DropConnection(index, "greeting too long");
    return;
  }
  if (end == nullptr) return;
  ConsoleRole role = ConsoleRole::kMonitor;
  MonitorGreeting greeting;
  std::string why;
  if (!ParseConsoleGreeting(c.greeting, role, greeting, why)) {
    DropConnection(index, why.c_str());
    return;
  }
  if (role != ConsoleRole::kWatcher && g_socket.keyboard >= 0) {
    DropConnection(index, kMonitorInUse);
    return;
  }
  if (role == ConsoleRole::kWatcher && WatcherCount() >= kMaxConsoleWatchers) {
    DropConnection(index, kTooManyWatchers);
    return;
  }
  Admit(index, role, greeting);
  if (c.fd >= 0 && taken + 1 < count) FeedStream(index, end + 1, count - taken - 1);
}

void OnConnectionReady(int index, short revents) {
  Connection& c = g_socket.connections[index];
  if (c.fd < 0) return;
  if (revents & POLLOUT) {
    if (!Flush(index)) return;
    // Caught up: send what was skipped meanwhile.
    if (c.pending.empty()) {
      if (c.stage == Stage::kMonitor) DrawForMonitor();
      if (c.stage == Stage::kWatcher) RefreshWatchers(true);
    }
  }
  if (revents & POLLIN) {
    uint8_t bytes[4096];
    const ssize_t count = recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count > 0) {
      if (c.stage == Stage::kGreeting) {
        ReadGreeting(index, bytes, static_cast<std::size_t>(count));
      } else {
        FeedStream(index, bytes, static_cast<std::size_t>(count));
      }
      return;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    DropConnection(index, nullptr);  // the peer left (end of file) or its connection failed
    return;
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) DropConnection(index, nullptr);
}

void OnConnect(short revents) {
  (void)revents;
  for (;;) {
    const int fd = accept4(g_socket.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: no more waiting; other errors: try at the next event
    if (!PeerIsTrusted(fd)) {
      close(fd);
      continue;
    }
    int index = -1;
    for (int i = 0; i < kMaxConnections && index < 0; ++i) {
      if (g_socket.connections[i].stage == Stage::kFree) index = i;
    }
    if (index < 0) {
      RefuseConnection(fd, "too many connections");
      continue;
    }
    Connection& c = g_socket.connections[index];
    c = Connection{};
    c.stage = Stage::kGreeting;
    c.fd = fd;
    c.greeting_deadline_nanos = MachineNanos() + kGreetingNanos;
    WatchConnection(index, POLLIN);
  }
}

bool SameCursor(const ScreenCursor& a, const ScreenCursor& b) {
  return a.row == b.row && a.column == b.column && a.start_line == b.start_line &&
         a.end_line == b.end_line;
}

// The messages that bring a watcher from what it was last sent to the
// screen and status now; false when it has them already.
bool UpdateWatcher(Connection& c, const ScreenView& view, uint64_t status_version,
                   const std::string& status, std::string& out) {
  if (!c.sent_status || c.sent_status_version != status_version) {
    c.sent_status = true;
    c.sent_status_version = status_version;
    if (!status.empty()) AppendWatchStatus(status, out);
  }
  const int rows = std::min(view.rows, kMaxWatchedRows);
  if (rows <= 0) return !out.empty();
  const std::size_t row_bytes = kWatchRowBytes;
  int first = 0;
  int last = rows - 1;
  if (c.sent_rows == rows) {
    while (first < rows && std::memcmp(view.cells.data() + first * row_bytes,
                                       c.sent_cells.data() + first * row_bytes, row_bytes) == 0) {
      ++first;
    }
    while (last >= first && std::memcmp(view.cells.data() + last * row_bytes,
                                        c.sent_cells.data() + last * row_bytes, row_bytes) == 0) {
      --last;
    }
    if (first > last && SameCursor(view.cursor, c.sent_cursor)) return !out.empty();
  }
  const int count = first > last ? 0 : last - first + 1;
  AppendWatchScreen(view.cells, rows, first, count, view.cursor, out);
  c.sent_rows = rows;
  c.sent_cells.assign(view.cells.begin(), view.cells.begin() + rows * row_bytes);
  c.sent_cursor = view.cursor;
  return true;
}

// Before a child program runs the door serves nobody: the watchers get
// what it shows meanwhile first.
void OnChild(ChildPhase phase) {
  if (phase == ChildPhase::kBefore) RefreshWatchers(true);
}

}  // namespace

void SendToMonitor(const std::string& data) {
  if (g_socket.monitor >= 0) Send(g_socket.monitor, data);
}

void CheckMonitorGreetingTime() {
  const uint64_t now = MachineNanos();
  for (int i = 0; i < kMaxConnections; ++i) {
    const Connection& c = g_socket.connections[i];
    if (c.stage == Stage::kGreeting && now >= c.greeting_deadline_nanos) {
      DropConnection(i, "no greeting");
    }
  }
}

bool WatchersSentAChangeLast() {
  return g_socket.sent_last_refresh;
}

bool RefreshWatchers(bool force) {
  if (g_socket.listen_fd < 0) return false;
  const uint64_t now = MachineNanos();
  if (!force && now < g_socket.next_watch_nanos) {
    // As the monitor's screen (console.cpp): the end of the interval after
    // a change is looked at even if the program goes idle.
    if (g_socket.sent_last_refresh) WakeMachineAt(g_socket.next_watch_nanos);
    return false;
  }
  g_socket.sent_last_refresh = false;
  bool any = false;
  for (const Connection& c : g_socket.connections) {
    any = any || (c.stage == Stage::kWatcher && c.pending.size() < kBehindBytes);
  }
  if (!any) return false;
  ScreenView view;
  if (!ReadMachineScreen(view)) view = ScreenView{};
  const uint64_t status_version = MachineStatusVersion();
  std::string status;
  bool status_read = false;
  bool sent = false;
  for (int i = 0; i < kMaxConnections; ++i) {
    Connection& c = g_socket.connections[i];
    if (c.stage != Stage::kWatcher || c.pending.size() >= kBehindBytes) continue;
    if (!status_read && (!c.sent_status || c.sent_status_version != status_version)) {
      status = MachineStatusLine();
      status_read = true;
    }
    std::string out;
    if (UpdateWatcher(c, view, status_version, status, out)) {
      Send(i, out);
      sent = true;
    }
  }
  if (sent) {
    // A screen that just changed may change again within the interval; the
    // machine looks again at its end even if the program goes idle.
    g_socket.next_watch_nanos = now + kRefreshIntervalNanos;
    g_socket.sent_last_refresh = true;
    WakeMachineAt(g_socket.next_watch_nanos);
  }
  return sent;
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
  const bool child_hook_added = g_socket.child_hook_added;
  g_socket = SocketConsole{};
  g_socket.child_hook_added = child_hook_added;
  g_socket.listen_fd = fd;
  g_socket.listen_watch = WatchDescriptor(fd, OnConnect);
  if (!g_socket.child_hook_added) {
    g_socket.child_hook_added = true;
    AddChildHook(OnChild);
  }
  return true;
}

void StopListening() {
  for (int i = 0; i < kMaxConnections; ++i) DropConnection(i, nullptr);
  if (g_socket.listen_fd < 0) return;
  if (g_socket.listen_watch >= 0) UnwatchDescriptor(g_socket.listen_watch);
  close(g_socket.listen_fd);
  g_socket.listen_fd = -1;
  g_socket.listen_watch = -1;
  RemoveConsoleSocket();
}

bool MonitorBehind() {
  return g_socket.monitor >= 0 &&
         g_socket.connections[g_socket.monitor].pending.size() >= kBehindBytes;
}

void DropMonitor() {
  if (g_socket.monitor >= 0) DropConnection(g_socket.monitor, nullptr);
}

}  // namespace pc::host
