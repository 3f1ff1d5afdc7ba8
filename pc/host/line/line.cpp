// The part every line backend shares: buffers, carrier, polling, what the
// relay of a child program needs, and the registry that gives descriptors
// back.
#include "pc/host/line/line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pc/host/held_log.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/terminal.h"

namespace pc::host {
namespace {

// What a line changed on a descriptor, kept where a fatal-signal handler
// can reach it without allocating or locking. Only the main thread writes;
// `active` is set last and cleared first.
struct SavedDescriptor {
  volatile sig_atomic_t active = 0;
  const HostLine* owner = nullptr;  // a slot is given back once, by its owner
  int fd = -1;
  int file_flags = 0;
  bool has_modes = false;  // a terminal whose modes the line changes
  bool has_line_modes = false;
  struct termios restore_modes {};  // what Close puts back
  struct termios line_modes {};     // what the line keeps while it runs
};

constexpr int kMaxSavedDescriptors = 32;
SavedDescriptor g_saved[kMaxSavedDescriptors];

int SaveDescriptor(const HostLine* owner, int fd, bool with_modes) {
  for (int i = 0; i < kMaxSavedDescriptors; ++i) {
    SavedDescriptor& s = g_saved[i];
    if (s.active) continue;
    s.owner = owner;
    s.fd = fd;
    s.file_flags = fcntl(fd, F_GETFL);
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

// The line's own saved slots that are still active (the fatal-signal hook
// may have given them back already).
template <typename F>
void ForOwnSlots(const HostLine* owner, const std::vector<int>& slots, F f) {
  for (int slot : slots) {
    SavedDescriptor& s = g_saved[slot];
    if (s.active && s.owner == owner) f(s);
  }
}

void SetNonBlocking(int fd, bool non_blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return;
  int wanted = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags) fcntl(fd, F_SETFL, wanted);
}

uint64_t RealMonotonicNanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

HostLine::HostLine(int in_fd, int out_fd, bool owns_fds, const LineOptions& options)
    : in_fd_(in_fd), out_fd_(out_fd), owns_fds_(owns_fds), options_(options) {
  input_.reserve(kLineInputBytes);
  output_.reserve(kLineOutputBytes);
  // The door is the telnet server: its offer is the first thing the client
  // hears.
  if (options_.telnet) telnet_.Offer(output_);
}

HostLine::~HostLine() {
  Close();
}

bool HostLine::Prepare(bool make_terminals_raw, std::string& error) {
  // Everything is saved before anything is changed: stdin and stdout often
  // share one open file (and its O_NONBLOCK flag) and one terminal.
  std::vector<int> fds = {in_fd_};
  if (out_fd_ != in_fd_) fds.push_back(out_fd_);
  std::vector<dev_t> terminals;
  for (int fd : fds) {
    if (fcntl(fd, F_GETFL) == -1) {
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
    int slot = SaveDescriptor(this, fd, terminal);
    if (slot < 0) {
      error = "too many line descriptors";
      return false;
    }
    saved_slots_.push_back(slot);
  }
  bool ok = true;
  ForOwnSlots(this, saved_slots_, [&](SavedDescriptor& s) {
    if (ok && s.has_modes && make_terminals_raw) {
      struct termios raw = s.restore_modes;
      SetRawModes(raw);
      if (!ApplyTerminalModes(s.fd, raw)) {
        error = "cannot put the terminal on descriptor " + std::to_string(s.fd) +
                " in raw mode: " + std::strerror(errno);
        ok = false;
      }
    }
    SetNonBlocking(s.fd, true);
  });
  return ok;
}

bool HostLine::ApplyTerminalModes(int fd, const struct termios& modes) {
  bool found = false;
  ForOwnSlots(this, saved_slots_, [&](SavedDescriptor& s) {
    if (s.fd != fd || !s.has_modes) return;
    s.line_modes = modes;
    s.has_line_modes = true;
    found = true;
  });
  return found && tcsetattr(fd, TCSANOW, &modes) == 0;
}

void HostLine::SetRestoreModes(int fd, const struct termios& modes) {
  ForOwnSlots(this, saved_slots_, [&](SavedDescriptor& s) {
    if (s.fd == fd && s.has_modes) s.restore_modes = modes;
  });
}

void HostLine::Close() {
  if (closed_) return;
  UnwatchPoller();
  closed_ = true;
  connected_ = false;
  std::vector<int> reversed(saved_slots_.rbegin(), saved_slots_.rend());
  ForOwnSlots(this, reversed, [](SavedDescriptor& s) { RestoreSaved(s); });
  saved_slots_.clear();
  if (owns_fds_) {
    close(in_fd_);
    if (out_fd_ != in_fd_) close(out_fd_);
  }
  output_.clear();
  output_start_ = 0;
}

void HostLine::DropCarrier(const char* why) {
  if (!connected_) return;
  connected_ = false;
  LogLine(std::string("quicksift: the caller's line dropped: ") + why);
}

uint8_t HostLine::ModemInputs() {
  return connected_ && !closed_ ? ConnectedModemInputs() : 0;
}

bool HostLine::WantsInput() const {
  return !input_ended_ && !closed_ && input_.size() - input_start_ < kLineInputBytes;
}

void HostLine::ReadInput() {
  if (!WantsInput()) return;
  if (input_start_ > 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_start_));
    input_start_ = 0;
  }
  uint8_t raw[kLineInputBytes];
  std::size_t room = kLineInputBytes - input_.size();
  ssize_t n;
  do {
    n = read(in_fd_, raw, room);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    AddInput(raw, static_cast<std::size_t>(n));
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  input_ended_ = true;
  DropCarrier(n == 0 ? "end of input" : std::strerror(errno));
}

void HostLine::AddInput(uint8_t* raw, std::size_t count) {
  if (options_.telnet) {
    std::vector<uint8_t> replies;
    count = telnet_.Filter(raw, count, raw, replies);
    QueueTelnetReplies(replies);
  }
  input_.insert(input_.end(), raw, raw + count);
}

void HostLine::GiveBackInput(const uint8_t* bytes, std::size_t count) {
  if (closed_ || count == 0) return;
  input_.insert(input_.begin() + static_cast<std::ptrdiff_t>(input_start_), bytes, bytes + count);
  UpdateWatches();
}

std::size_t HostLine::TakeInput(uint8_t* bytes, std::size_t max) {
  if (input_start_ == input_.size() && !use_poller_) ReadInput();
  const std::size_t count = std::min(max, input_.size() - input_start_);
  std::memcpy(bytes, input_.data() + input_start_, count);
  input_start_ += count;
  if (input_start_ == input_.size()) {
    input_.clear();
    input_start_ = 0;
  }
  UpdateWatches();
  return count;
}

void HostLine::SetRelaying(bool relaying) {
  telnet_.SetRelaying(relaying);
}

std::size_t HostLine::Receive(uint8_t* bytes, std::size_t max) {
  // With the poller the input arrives through poll, so the UART's frequent
  // asking costs no system call; without it, asking reads the descriptor.
  if (input_start_ == input_.size() && !use_poller_) ReadInput();
  const std::size_t waiting = input_.size() - input_start_;
  std::size_t count = std::min(max, waiting);
  if (input_character_nanos_ != 0 && count > 0) {
    count = std::min(count, InputAllowance());
    next_input_nanos_ += count * input_character_nanos_;
  }
  std::memcpy(bytes, input_.data() + input_start_, count);
  input_start_ += count;
  if (input_start_ == input_.size()) {
    input_.clear();
    input_start_ = 0;
  } else if (count < waiting && input_character_nanos_ != 0) {
    // The rest is due later: the machine looks again when a FIFO's worth
    // (or all that waits) may go, rather than at its next tick.
    const std::size_t batch = std::min(waiting - count, kSavedUpInputCharacters);
    WakeMachineAt(next_input_nanos_ + (batch - 1) * input_character_nanos_);
  }
  UpdateWatches();
  return count;
}

std::size_t HostLine::InputAllowance() {
  const uint64_t now = MachineNanos();
  // A line that was quiet has no characters saved up beyond what a
  // receiver's FIFO would have gathered meanwhile.
  const uint64_t saved_up = kSavedUpInputCharacters * input_character_nanos_;
  if (now > saved_up && next_input_nanos_ < now - saved_up) next_input_nanos_ = now - saved_up;
  if (now < next_input_nanos_) return 0;
  return static_cast<std::size_t>((now - next_input_nanos_) / input_character_nanos_);
}

void HostLine::SetFormat(const LineFormat& format) {
  character_nanos_ = format.character_nanos;
  // A paced UART moves characters at this speed itself.
  if (options_.pace) return;
  input_character_nanos_ = format.character_nanos;
}

void HostLine::QueueTelnetReplies(const std::vector<uint8_t>& replies) {
  // A client with a full buffer of output unread is not negotiating; what
  // does not fit is left out rather than let the buffer grow.
  if (replies.empty() || output_dead_ || closed_ ||
      OutputPendingBytes() + replies.size() > kLineOutputBytes) {
    return;
  }
  const bool was_pending = OutputPending();
  output_.insert(output_.end(), replies.begin(), replies.end());
  if (!was_pending) UpdateWatches();
}

std::size_t HostLine::Transmit(const uint8_t* bytes, std::size_t count) {
  // A line whose far end is gone loses what is sent, as a wire would; the
  // UART is never held up by it.
  if (closed_ || output_dead_) return count;
  if (count == 0) return 0;
  // The common case, a byte added to output already waiting: what the
  // general path below does then, without its tests.
  if (!options_.telnet && count == 1 && output_start_ == 0 && output_.size() != 0 &&
      output_.size() < kLineOutputBytes) {
    output_.push_back(bytes[0]);
    return 1;
  }
  std::size_t need_first = options_.telnet ? TelnetServer::EscapedSize(bytes[0]) : 1;
  if (kLineOutputBytes - OutputPendingBytes() < need_first) WriteOutput();
  if (output_dead_) return count;
  if (output_start_ > 0 && output_.size() + count * 2 > kLineOutputBytes) {
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(output_start_));
    output_start_ = 0;
  }
  std::size_t room = kLineOutputBytes - OutputPendingBytes();
  // Every change of state ends in UpdateWatches, so the watches match it
  // here; adding to output already pending changes nothing they follow.
  const bool was_pending = OutputPending();
  std::size_t taken = 0;
  if (!options_.telnet) {
    taken = std::min(count, room);
    // The UART hands over one byte at a time as a rule.
    if (taken == 1) {
      output_.push_back(bytes[0]);
    } else {
      output_.insert(output_.end(), bytes, bytes + taken);
    }
  } else {
    std::size_t used = 0;
    while (taken < count && used + TelnetServer::EscapedSize(bytes[taken]) <= room) {
      used += TelnetServer::EscapedSize(bytes[taken]);
      ++taken;
    }
    TelnetServer::Escape(bytes, taken, output_);
  }
  if (!was_pending) UpdateWatches();
  return taken;
}

void HostLine::WriteOutput() {
  if (closed_ || output_dead_ || !OutputPending()) return;
  bool progress = false;
  while (OutputPending()) {
    ssize_t n = write(out_fd_, output_.data() + output_start_, OutputPendingBytes());
    if (n > 0) {
      output_start_ += static_cast<std::size_t>(n);
      progress = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // EPIPE, ECONNRESET, EIO: the caller is gone and so is what was pending.
    output_dead_ = true;
    DropCarrier(n < 0 ? std::strerror(errno) : "the line takes no output");
    break;
  }
  if (output_dead_ || !OutputPending()) {
    output_.clear();
    output_start_ = 0;
    stalled_since_nanos_.reset();
  } else if (progress || !stalled_since_nanos_) {
    stalled_since_nanos_ = MachineNanos();
  }
  UpdateWatches();
}

void HostLine::Service() {
  if (closed_) return;
  WriteOutput();
  if (OutputPending() && stalled_since_nanos_ &&
      MachineNanos() - *stalled_since_nanos_ >= kStalledPeerNanos) {
    output_dead_ = true;
    output_.clear();
    output_start_ = 0;
    stalled_since_nanos_.reset();
    DropCarrier("the caller has taken no output for 60 seconds");
    UpdateWatches();
  }
}

void HostLine::HandleEvents(int fd, short revents) {
  if (closed_) return;
  if (fd == in_fd_ && (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
    ReadInput();
    // A hang-up with nothing readable: no read will ever see the end.
    if (!(revents & POLLIN) && !input_ended_ && WantsInput()) {
      input_ended_ = true;
      DropCarrier("hang-up");
    }
  }
  if (fd == out_fd_ && (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))) {
    WriteOutput();
    // The peer hung up but the descriptor takes nothing: do not spin on it.
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && OutputPending()) {
      output_dead_ = true;
      output_.clear();
      output_start_ = 0;
      DropCarrier("hang-up");
    }
  }
  UpdateWatches();
}

void HostLine::WatchWithPoller() {
  use_poller_ = true;
  UpdateWatches();
}

void HostLine::UnwatchPoller() {
  if (input_watch_ != 0) UnwatchDescriptor(input_watch_);
  if (output_watch_ != 0) UnwatchDescriptor(output_watch_);
  input_watch_ = 0;
  output_watch_ = 0;
  use_poller_ = false;
}

void HostLine::UpdateWatches() {
  if (!use_poller_) return;
  bool want_input = WantsInput();
  if (want_input && input_watch_ == 0) {
    input_watch_ = WatchDescriptor(
        in_fd_, [this](short revents) { HandleEvents(in_fd_, revents); }, POLLIN);
  } else if (!want_input && input_watch_ != 0) {
    UnwatchDescriptor(input_watch_);
    input_watch_ = 0;
  }
  bool want_output = OutputPending() && !output_dead_ && !closed_;
  if (want_output && output_watch_ == 0) {
    output_watch_ = WatchDescriptor(
        out_fd_, [this](short revents) { HandleEvents(out_fd_, revents); }, POLLOUT);
  } else if (!want_output && output_watch_ != 0) {
    UnwatchDescriptor(output_watch_);
    output_watch_ = 0;
  }
}

bool HostLine::FlushBlocking(uint64_t timeout_nanos) {
  uint64_t deadline = RealMonotonicNanos() + timeout_nanos;
  while (true) {
    WriteOutput();
    if (!OutputPending() || output_dead_ || closed_) return !OutputPending();
    uint64_t now = RealMonotonicNanos();
    if (now >= deadline) return false;
    struct pollfd p {
      out_fd_, POLLOUT, 0
    };
    int timeout_ms =
        static_cast<int>(std::min<uint64_t>((deadline - now + 999'999) / 1'000'000, 1'000'000));
    poll(&p, 1, timeout_ms);
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) HandleEvents(out_fd_, p.revents);
  }
}

void HostLine::HangUp() {
  input_ended_ = true;
  // The caller is gone: what is pending or sent from now on is lost, as on
  // a dead wire. Kept, it would wait for a peer that may never read again,
  // and the program's own waits for room (in its interrupt handler too)
  // would hold the door up until the line counted the peer as stalled.
  output_dead_ = true;
  output_.clear();
  output_start_ = 0;
  stalled_since_nanos_.reset();
  DropCarrier("hung up");
  UpdateWatches();
}

void RestoreLineTerminalsFromSignal() {
  for (SavedDescriptor& s : g_saved) RestoreSaved(s);
}

}  // namespace pc::host
