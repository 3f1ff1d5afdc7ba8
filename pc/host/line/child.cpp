#include "pc/host/line/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "pc/host/line/line.h"

namespace pc::host {
namespace {

struct ChildState {
  HostLine* line = nullptr;
  HandToChild hand_to_child = nullptr;
  std::vector<void (*)(ChildPhase)> hooks;
};

// The descriptors a child starts with as its standard input, output and
// error.
struct ChildStdio {
  int input = 0;
  int output = 1;
  int error = 2;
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

}  // namespace

void SetChildLine(HostLine* line, HandToChild hand_to_child) {
  State().line = line != nullptr && hand_to_child != nullptr ? line : nullptr;
  State().hand_to_child = hand_to_child;
}

void AddChildHook(void (*hook)(ChildPhase)) {
  State().hooks.push_back(hook);
}

ChildResult RunChild(const std::string& host_path, const std::vector<std::string>& arguments) {
  ChildResult result;
  if (host_path.empty() || access(host_path.c_str(), X_OK) != 0) return result;
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return result;

  HostLine* line = State().line;
  ChildStdio stdio;
  int null_fd = -1;
  // The relay's pair: the child's end as its standard input and output.
  int pair[2] = {-1, -1};
  if (line != nullptr) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return result;
    stdio.input = stdio.output = pair[1];
    if (SameFile(stdio.error, line->InputFd()) || SameFile(stdio.error, line->OutputFd())) {
      null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
      stdio.error = null_fd;
    }
  }

  std::vector<std::string> words;
  words.push_back(host_path);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (pair[0] >= 0) {
      close(pair[0]);
      close(pair[1]);
    }
    if (null_fd >= 0) close(null_fd);
    return result;
  }

  for (auto hook : State().hooks) hook(ChildPhase::kBefore);
  pid_t pid = fork();
  if (pid == 0) StartChild(stdio, host_path.c_str(), argv.data(), report[1]);
  close(report[1]);
  if (pid > 0) {
    int child_errno = 0;
    ssize_t n;
    do {
      n = read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    int status = 0;
    if (line != nullptr) {
      status = State().hand_to_child(pid, pair[0], pair[1], *line);
    } else {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (n > 0) {
      result.end = ChildEnd::kNotStarted;
    } else if (WIFSIGNALED(status)) {
      result = {ChildEnd::kSignalled, WTERMSIG(status)};
    } else {
      result = {ChildEnd::kExited, WEXITSTATUS(status)};
    }
  }
  if (pair[0] >= 0) {
    close(pair[0]);
    close(pair[1]);
  }
  close(report[0]);
  if (null_fd >= 0) close(null_fd);
  for (auto hook : State().hooks) hook(ChildPhase::kAfter);
  return result;
}

}  // namespace pc::host
