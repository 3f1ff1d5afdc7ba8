#include "pc/host/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pc::host {
namespace {

// A raw terminal's saved state. The signal handler reads this table, so it
// is fixed in size and an entry is published (in_use set) only once filled.
// Entries are per device: a terminal reached through several descriptors
// (stdin and stdout, the console and a line) is made raw once, its modes
// saved once, and restored when its last user lets go.
struct RawEntry {
  volatile sig_atomic_t in_use = 0;
  dev_t device = 0;
  int users = 0;
  int fd = -1;          // the descriptor that made it raw first
  int restore_fd = -1;  // where the restore bytes go
  termios saved{};
  char restore_bytes[kMaxRestoreBytes] = {};
  std::size_t restore_length = 0;
};

constexpr int kMaxRawTerminals = 8;
RawEntry g_raw[kMaxRawTerminals];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous_action[NSIG];
bool g_altstack_checked = false;
void (*volatile g_after_restore_hook)() = nullptr;

// Room for the handler when the fault is a stack overflow.
alignas(16) char g_signal_stack[64 * 1024];

bool DeviceOf(int fd, dev_t& device) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  device = status.st_rdev;
  return true;
}

RawEntry* Find(int fd) {
  dev_t device{};
  if (!DeviceOf(fd, device)) return nullptr;
  for (RawEntry& entry : g_raw) {
    if (entry.in_use && entry.device == device) return &entry;
  }
  return nullptr;
}

int SetModes(int fd, const termios& modes) {
  int result;
  do {
    result = tcsetattr(fd, TCSANOW, &modes);
  } while (result != 0 && errno == EINTR);
  return result;
}

void OnFatalSignal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  RestoreTerminalsFromSignal();
  sigaction(signal_number, &g_previous_action[signal_number], nullptr);
  // A fault the processor raised happens again when the handler returns, and
  // then goes to the previous handler with its real details. A signal sent
  // by kill or abort has to be sent again.
  const bool from_fault = info != nullptr && info->si_code > 0 && signal_number != SIGABRT;
  if (!from_fault) raise(signal_number);
  errno = saved_errno;
}

}  // namespace

// cfmakeraw, with input flow control off as well: every byte is data, and
// one byte satisfies a read, so a read of 0 always means end of file.
void SetRawModes(termios& modes) {
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
}

bool MakeRaw(int fd, std::string& error, const std::string& restore_bytes) {
  if (RawEntry* entry = Find(fd)) {
    ++entry->users;
    if (entry->restore_length == 0 && !restore_bytes.empty()) {
      entry->restore_length = std::min(restore_bytes.size(), kMaxRestoreBytes);
      std::memcpy(entry->restore_bytes, restore_bytes.data(), entry->restore_length);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      entry->restore_fd = fd;
    }
    return true;
  }
  dev_t device{};
  if (!isatty(fd) || !DeviceOf(fd, device)) {
    error = "not a terminal";
    return false;
  }
  RawEntry* slot = nullptr;
  for (RawEntry& entry : g_raw) {
    if (!entry.in_use) {
      slot = &entry;
      break;
    }
  }
  if (slot == nullptr) {
    error = "too many terminals in raw mode";
    return false;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    error = std::string("cannot read the terminal modes: ") + strerror(errno);
    return false;
  }
  termios raw = saved;
  SetRawModes(raw);

  slot->device = device;
  slot->users = 1;
  slot->fd = fd;
  slot->restore_fd = restore_bytes.empty() ? -1 : fd;
  slot->saved = saved;
  slot->restore_length = std::min(restore_bytes.size(), kMaxRestoreBytes);
  std::memcpy(slot->restore_bytes, restore_bytes.data(), slot->restore_length);
  InstallFatalSignalHandlers();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot->in_use = 1;
  if (SetModes(fd, raw) != 0) {
    error = std::string("cannot set raw mode: ") + strerror(errno);
    slot->in_use = 0;
    SetModes(fd, saved);
    return false;
  }
  return true;
}

void RestoreTerminal(int fd) {
  RawEntry* entry = Find(fd);
  if (entry == nullptr || --entry->users > 0) return;
  SetModes(fd, entry->saved);
  entry->in_use = 0;
}

bool IsRawTerminal(int fd) {
  return Find(fd) != nullptr;
}

void RestoreTerminalsFromSignal() {
  for (RawEntry& entry : g_raw) {
    if (!entry.in_use) continue;
    if (entry.restore_length > 0 && entry.restore_fd >= 0) {
      // Best effort: a terminal that does not take the bytes still gets its
      // modes back.
      ssize_t ignored = write(entry.restore_fd, entry.restore_bytes, entry.restore_length);
      (void)ignored;
    }
    tcsetattr(entry.restore_fd >= 0 ? entry.restore_fd : entry.fd, TCSANOW, &entry.saved);
    entry.in_use = 0;
  }
  void (*hook)() = g_after_restore_hook;
  if (hook != nullptr) hook();
}

void InstallFatalSignalHandlers() {
  if (!g_altstack_checked) {
    g_altstack_checked = true;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
      stack_t ours{};
      ours.ss_sp = g_signal_stack;
      ours.ss_size = sizeof g_signal_stack;
      sigaltstack(&ours, nullptr);
    }
  }
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFatalSignals) {
    // Whoever installed a handler after ours (the machine's own, a
    // sanitizer's) is chained behind ours rather than left to skip the
    // terminals.
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFatalSignal) continue;
    g_previous_action[signal_number] = current;
    sigaction(signal_number, &action, nullptr);
  }
}

void SetAfterSignalRestoreHook(void (*hook)()) {
  g_after_restore_hook = hook;
}

bool SameTerminal(int fd_a, int fd_b) {
  struct stat a {};
  struct stat b {};
  if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  int stalled_polls = 0;
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written > 0) {
      data += written;
      length -= static_cast<std::size_t>(written);
      stalled_polls = 0;
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone sharing the descriptor made it non-blocking. Wait for room,
      // but give up on a terminal that takes nothing for two seconds.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 100) == 0 && ++stalled_polls >= 20) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace pc::host
