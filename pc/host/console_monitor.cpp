#include "pc/host/console_monitor.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "pc/host/console_socket.h"
#include "pc/host/held_log.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/terminal.h"

namespace pc::host {
namespace {

// A monitor that has not sent its greeting by then is dropped, so a stray
// connection cannot hold the console.
constexpr uint64_t kMonitorGreetingNanos = 5'000'000'000;  // 5 s
// While this much output waits for a slow monitor, frames are skipped: the
// renderer's shadow stays what was sent, so the next frame drawn after the
// monitor catches up carries every change. The buffer never holds much more
// than this and one frame, and the door never waits for the monitor.
constexpr std::size_t kMonitorBehindBytes = 16 * 1024;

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

void DropMonitorTelling(const char* refusal);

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
void DropMonitorTelling(const char* refusal) {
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
  DetachConsoleFromMonitor();
}

// The monitor's greeting was good: the sysop is attached.
void AttachMonitor(const MonitorGreeting& greeting) {
  g_monitor.greeted = true;
  g_monitor.greeting.clear();
  AttachConsoleToMonitor(greeting.term, greeting.utf8_keys, greeting.rows, greeting.columns);
  SendToMonitor(kMonitorAccepted);
  DrawForMonitor();
}

// Key bytes and size changes from the attached monitor.
void FeedMonitorStream(const uint8_t* bytes, std::size_t count) {
  MonitorStreamDecoder::Output decoded;
  const bool good = g_monitor.decoder.Feed(bytes, count, decoded);
  if (!decoded.keys.empty()) {
    ConsoleKeyBytes(reinterpret_cast<const uint8_t*>(decoded.keys.data()), decoded.keys.size());
  }
  if (!good) {
    LogLine("console: the monitor sent a bad control frame; dropped it");
    DropMonitor();
    return;
  }
  if (decoded.resized) ConsoleResized(decoded.rows, decoded.columns);
}

// Bytes of the greeting line; what follows it in the same read is the
// monitor's stream.
void ReadMonitorGreeting(const uint8_t* bytes, std::size_t count) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(bytes, '\n', count));
  const std::size_t taken = end == nullptr ? count : static_cast<std::size_t>(end - bytes);
  g_monitor.greeting.append(reinterpret_cast<const char*>(bytes), taken);
  if (g_monitor.greeting.size() + 1 > kMaxMonitorGreetingBytes) {
    DropMonitorTelling("greeting too long");
    return;
  }
  if (end == nullptr) return;
  MonitorGreeting greeting;
  std::string why;
  if (!ParseMonitorGreeting(g_monitor.greeting, greeting, why)) {
    DropMonitorTelling(why.c_str());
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
    if (g_monitor.pending.empty()) DrawForMonitor();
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

}  // namespace

void SendToMonitor(const std::string& data) {
  if (g_monitor.fd < 0) return;
  g_monitor.pending += data;
  FlushMonitor();
}

// A connection that keeps silent past its time is not served.
void CheckMonitorGreetingTime() {
  if (g_monitor.fd < 0 || g_monitor.greeted) return;
  if (MachineNanos() < g_monitor.greeting_deadline_nanos) return;
  DropMonitorTelling("no greeting");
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

bool MonitorBehind() {
  return g_monitor.pending.size() >= kMonitorBehindBytes;
}

void DropMonitor() {
  DropMonitorTelling(nullptr);
}

}  // namespace pc::host
