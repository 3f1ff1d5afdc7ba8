#include "pc/host/line/line_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pc/host/terminal.h"

namespace pc::host {
namespace {

// What a line changed on a descriptor. Only the main thread writes;
// `active` is set last and cleared first.
struct SavedDescriptor {
  volatile sig_atomic_t active = 0;
  const void* owner = nullptr;  // a slot is given back once, by its owner
  int fd = -1;
  int file_flags = 0;
  bool has_modes = false;  // a terminal whose modes the line changes
  bool has_line_modes = false;
  struct termios restore_modes {};  // what RestoreDescriptors puts back
  struct termios line_modes {};     // what the line keeps while it runs
};

constexpr int kMaxSavedDescriptors = 32;
SavedDescriptor g_saved[kMaxSavedDescriptors];

int SaveDescriptor(const void* owner, int fd, int file_flags, bool with_modes) {
  for (int i = 0; i < kMaxSavedDescriptors; ++i) {
    SavedDescriptor& s = g_saved[i];
    if (s.active) continue;
    s.owner = owner;
    s.fd = fd;
    s.file_flags = file_flags;
    s.has_modes = with_modes && tcgetattr(fd, &s.restore_modes) == 0;
    s.has_line_modes = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s.active = 1;
    return i;
  }
  return -1;
}

// Async-signal-safe: tcsetattr and fcntl only.
void RestoreSaved(SavedDescriptor& s) {
  if (!s.active) return;
  if (s.has_modes) tcsetattr(s.fd, TCSANOW, &s.restore_modes);
  if (s.file_flags != -1) fcntl(s.fd, F_SETFL, s.file_flags);
  s.active = 0;
}

// The owner's saved slots that are still active (the fatal-signal hook may
// have given them back already).
template <typename F>
void ForOwnSlots(const void* owner, const std::vector<int>& slots, F f) {
  for (int slot : slots) {
    SavedDescriptor& s = g_saved[slot];
    if (s.active && s.owner == owner) f(s);
  }
}

// `flags` are the descriptor's file flags as last read (-1: unknown).
void SetNonBlocking(int fd, bool non_blocking, int flags) {
  if (flags == -1) return;
  int wanted = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags) fcntl(fd, F_SETFL, wanted);
}

}  // namespace

bool SaveAndPrepareDescriptors(const void* owner, const std::vector<int>& fds,
                               bool make_terminals_raw, std::vector<int>& slots,
                               std::string& error) {
  // Everything is saved before anything is changed: stdin and stdout often
  // share one open file (and its O_NONBLOCK flag) and one terminal.
  std::vector<dev_t> terminals;
  for (int fd : fds) {
    // The flags as they are now, both to know the descriptor is open and to
    // put them back when the line closes.
    const int file_flags = fcntl(fd, F_GETFL);
    if (file_flags == -1) {
      error = "descriptor " + std::to_string(fd) + " is not open";
      return false;
    }
    bool terminal = isatty(fd) == 1;
    struct stat st {};
    if (terminal && fstat(fd, &st) == 0) {
      if (std::find(terminals.begin(), terminals.end(), st.st_rdev) != terminals.end()) {
        terminal = false;  // the same terminal through a second descriptor
      } else {
        terminals.push_back(st.st_rdev);
      }
    }
    int slot = SaveDescriptor(owner, fd, file_flags, terminal);
    if (slot < 0) {
      error = "too many line descriptors";
      return false;
    }
    slots.push_back(slot);
  }
  bool ok = true;
  ForOwnSlots(owner, slots, [&](SavedDescriptor& s) {
    if (ok && s.has_modes && make_terminals_raw) {
      struct termios raw = s.restore_modes;
      SetRawModes(raw);
      if (!ApplyTerminalModes(owner, slots, s.fd, raw)) {
        error = "cannot put the terminal on descriptor " + std::to_string(s.fd) +
                " in raw mode: " + std::strerror(errno);
        ok = false;
      }
    }
    SetNonBlocking(s.fd, true, s.file_flags);
  });
  return ok;
}

bool ApplyTerminalModes(const void* owner, const std::vector<int>& slots, int fd,
                        const struct termios& modes) {
  bool found = false;
  ForOwnSlots(owner, slots, [&](SavedDescriptor& s) {
    if (s.fd != fd || !s.has_modes) return;
    s.line_modes = modes;
    s.has_line_modes = true;
    found = true;
  });
  return found && tcsetattr(fd, TCSANOW, &modes) == 0;
}

void SetRestoreModes(const void* owner, const std::vector<int>& slots, int fd,
                     const struct termios& modes) {
  ForOwnSlots(owner, slots, [&](SavedDescriptor& s) {
    if (s.fd == fd && s.has_modes) s.restore_modes = modes;
  });
}

void RestoreDescriptors(const void* owner, const std::vector<int>& slots) {
  std::vector<int> reversed(slots.rbegin(), slots.rend());
  ForOwnSlots(owner, reversed, [](SavedDescriptor& s) { RestoreSaved(s); });
}

void RestoreLineTerminalsFromSignal() {
  for (SavedDescriptor& s : g_saved) RestoreSaved(s);
}

}  // namespace pc::host
