// The part every line backend shares: the buffers both ways, the speed
// limit on input, the carrier, what the relay of a child program needs, and
// the answers to poll's events. What a line changes on its descriptors is
// kept by line_descriptors.h; its watches on the poller by line_watches.h.
#include "pc/host/line/line.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pc/host/held_log.h"
#include "pc/host/line/line_descriptors.h"
#include "pc/host/machine_link.h"

namespace pc::host {
namespace {

uint64_t RealMonotonicNanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

HostLine::HostLine(int in_fd, int out_fd, bool owns_fds, const LineOptions& options)
    : in_fd_(in_fd), out_fd_(out_fd), owns_fds_(owns_fds), options_(options), utf8_(options.utf8) {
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
  std::vector<int> fds = {in_fd_};
  if (out_fd_ != in_fd_) fds.push_back(out_fd_);
  return SaveAndPrepareDescriptors(this, fds, make_terminals_raw, saved_slots_, error);
}

bool HostLine::ApplyTerminalModes(int fd, const struct termios& modes) {
  return host::ApplyTerminalModes(this, saved_slots_, fd, modes);
}

void HostLine::SetRestoreModes(int fd, const struct termios& modes) {
  host::SetRestoreModes(this, saved_slots_, fd, modes);
}

void HostLine::Close() {
  if (closed_) return;
  UnwatchPoller();
  closed_ = true;
  connected_ = false;
  RestoreDescriptors(this, saved_slots_);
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
  if (utf8_.TakesInput()) {
    utf8_.Input(raw, count, input_, MachineNanos());
    return;
  }
  input_.insert(input_.end(), raw, raw + count);
}

void HostLine::GiveBackInput(const uint8_t* bytes, std::size_t count) {
  if (closed_ || count == 0) return;
  input_.insert(input_.begin() + static_cast<std::ptrdiff_t>(input_start_), bytes, bytes + count);
  UpdateWatches();
}

std::size_t HostLine::TakeInput(uint8_t* bytes, std::size_t max) {
  if (input_start_ == input_.size() && !watches_.Started()) ReadInput();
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
  utf8_.SetRelaying(relaying, input_);
}

std::size_t HostLine::Receive(uint8_t* bytes, std::size_t max) {
  // With the poller the input arrives through poll, so the UART's frequent
  // asking costs no system call; without it, asking reads the descriptor.
  if (input_start_ == input_.size() && !watches_.Started()) ReadInput();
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
  } else if (count < waiting && count < max && input_character_nanos_ != 0) {
    // The rest is due later: the machine looks again when a FIFO's worth
    // (or all that waits) may go, rather than at its next tick. A receiver
    // that had no room for more asks again when it has, and the time is
    // counted from the last character due by then: counted from an earlier
    // take it would wake the machine for a few characters only.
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
  // A caller served UTF-8 gets each character as it (line_utf8.h).
  if (utf8_.Translating()) return TransmitUtf8(bytes, count);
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
  if (utf8_.CharacterBegun()) {
    if (const uint64_t due = utf8_.CutShort(input_, MachineNanos()); due != 0) WakeMachineAt(due);
  }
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
  watches_.Start(in_fd_, out_fd_, [this](int fd, short revents) { HandleEvents(fd, revents); });
  UpdateWatches();
}

void HostLine::UnwatchPoller() {
  watches_.Stop();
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

}  // namespace pc::host
