#include "pc/host/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pc::host {
namespace {

struct ChildState {
  ChildStdio stdio;
  std::vector<void (*)(ChildPhase)> hooks;
};

ChildState& State() {
  static ChildState state;
  return state;
}

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const ChildStdio& stdio, const char* path, char* const argv[],
                             int report_fd) {
  int in = fcntl(stdio.input, F_DUPFD, 10);
  int out = fcntl(stdio.output, F_DUPFD, 10);
  int err = fcntl(stdio.error, F_DUPFD, 10);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  for (int fd : {0, 1, 2}) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  // The machine ignores SIGPIPE, and an ignored signal stays ignored across
  // exec: without this, a batch file's "producer | grep -q" would leave the
  // producer writing into a closed pipe instead of ending it.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGPIPE, &default_action, nullptr);
  // Nothing else of the machine's reaches the child; the report pipe closes
  // itself on a successful exec.
  long max_fd = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < max_fd && fd < 65536; ++fd) {
    if (fd != report_fd) close(fd);
  }
  execv(path, argv);
  int e = errno;
  (void)!write(report_fd, &e, sizeof e);
  _exit(127);
}

// Reads what fd has now (non-blocking) into out; false at its end.
bool ReadAvailable(int fd, std::vector<uint8_t>& out) {
  uint8_t bytes[4096];
  for (;;) {
    const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) {
      out.insert(out.end(), bytes, bytes + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

bool WriteWhole(int fd, const uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Carries bytes between the caller's line and the child's socket pair
// (`near` is ours, `far` the child's, kept open here as well) until the
// child has ended; then what it wrote last goes out, and what it never
// read goes back to the line. The line's descriptors are blocking while a
// child runs, so they are read only when poll says so. What the caller
// sends waits in `to_child` while the child does not read.
void RelayUntilExit(pid_t pid, int near, int far, const ChildStdio& line) {
  // A descriptor that polls readable when the child ends; -1 on kernels
  // without it, and waitpid is asked every 10 ms instead.
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  constexpr std::size_t kMaxWaiting = 64 * 1024;
  std::vector<uint8_t> to_child;
  bool line_open = true;
  int status = 0;
  bool ended = false;
  while (!ended) {
    // A line that has ended (or whose input the child is behind on) is left
    // out: poll would report its hang-up again and again.
    const bool read_line = line_open && to_child.size() < kMaxWaiting;
    pollfd fds[3] = {
        {near, POLLIN, 0}, {read_line ? line.input : -1, POLLIN, 0}, {exited, POLLIN, 0}};
    if (!to_child.empty()) fds[0].events |= POLLOUT;
    if (poll(fds, exited >= 0 ? 3 : 2, exited >= 0 ? -1 : 10) < 0 && errno != EINTR) break;
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (fds[0].revents & POLLIN) {
      std::vector<uint8_t> from_child;
      ReadAvailable(near, from_child);
      if (line_open && !WriteWhole(line.output, from_child.data(), from_child.size())) {
        line_open = false;  // the caller is gone; the child finds out from its own end
      }
    }
    if (!ended && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t bytes[4096];
      const ssize_t n = read(line.input, bytes, sizeof bytes);
      if (n > 0) {
        to_child.insert(to_child.end(), bytes, bytes + n);
      } else if (n == 0 || errno != EINTR) {
        // The caller hung up: the child sees the end of its input.
        line_open = false;
        shutdown(near, SHUT_WR);
      }
    }
    if (!to_child.empty() && (fds[0].revents & POLLOUT)) {
      const ssize_t n = send(near, to_child.data(), to_child.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) to_child.erase(to_child.begin(), to_child.begin() + n);
    }
  }
  if (!ended) waitpid(pid, &status, 0);
  if (exited >= 0) close(exited);
  // What the child wrote just before it ended (a sender's last bytes).
  std::vector<uint8_t> last;
  ReadAvailable(near, last);
  if (line_open && !last.empty()) WriteWhole(line.output, last.data(), last.size());
  std::vector<uint8_t> unread;
  ReadAvailable(far, unread);
  unread.insert(unread.end(), to_child.begin(), to_child.end());
  if (line.give_back != nullptr && !unread.empty()) {
    line.give_back(line.give_back_context, unread.data(), unread.size());
  }
}

}  // namespace

void SetChildStdio(const ChildStdio& stdio) {
  State().stdio = stdio;
}

void AddChildHook(void (*hook)(ChildPhase)) {
  State().hooks.push_back(hook);
}

bool RunChild(const std::string& host_path, const std::vector<std::string>& arguments) {
  if (host_path.empty() || access(host_path.c_str(), X_OK) != 0) return false;
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  ChildStdio stdio = State().stdio;
  int null_fd = -1;
  if (SameFile(stdio.error, stdio.output) || SameFile(stdio.error, stdio.input)) {
    null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    stdio.error = null_fd;
  }

  std::vector<std::string> words;
  words.push_back(host_path);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;

  // The relay's pair: the child's end as its standard input and output.
  int pair[2] = {-1, -1};
  ChildStdio child_stdio = stdio;
  if (stdio.relay && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    child_stdio.input = child_stdio.output = pair[1];
  }

  for (auto hook : State().hooks) hook(ChildPhase::kBefore);
  pid_t pid = fork();
  if (pid == 0) StartChild(child_stdio, host_path.c_str(), argv.data(), report[1]);
  close(report[1]);
  bool started = pid > 0;
  if (started) {
    int child_errno = 0;
    ssize_t n;
    do {
      n = read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) started = false;
    if (pair[0] >= 0) {
      RelayUntilExit(pid, pair[0], pair[1], stdio);
    } else {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (pair[0] >= 0) {
    close(pair[0]);
    close(pair[1]);
  }
  close(report[0]);
  if (null_fd >= 0) close(null_fd);
  for (auto hook : State().hooks) hook(ChildPhase::kAfter);
  return started;
}

}  // namespace pc::host
