#include "pc/host/line/line_relay.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pc/host/line/line.h"
#include "pc/host/poller.h"

namespace pc::host {
namespace {

// What the relay holds on each side before it stops taking more: the child
// waits on its socket, the caller on the line.
constexpr std::size_t kRelayBytes = 64 * 1024;
// A paced line lets a quiet child hand over this many characters at once,
// as a transmitter's FIFO would have taken them.
constexpr std::size_t kPacedBurstCharacters = 16;
// The relay of a paced line wakes when this many characters are due.
constexpr std::size_t kPacedWakeCharacters = 12;
// The longest the relay sleeps with nothing to do: the line's service (a
// tty's carrier, turned-away callers) and the check for the child's end on
// kernels without pidfd_open come at least this often.
constexpr uint64_t kServiceNanos = 100'000'000;
// Once the child has ended, its last output waits at most this long for a
// caller who takes nothing.
constexpr uint64_t kLastOutputNanos = 5 * kNanosPerSecond;

uint64_t RealNanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

// Reads what fd has now into out (up to `limit` bytes held); false at its
// end or on an error.
bool ReadAvailable(int fd, std::vector<uint8_t>& out, std::size_t limit) {
  uint8_t bytes[4096];
  while (out.size() < limit) {
    const ssize_t n = recv(fd, bytes, std::min(sizeof bytes, limit - out.size()), MSG_DONTWAIT);
    if (n > 0) {
      out.insert(out.end(), bytes, bytes + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

class Relay {
 public:
  Relay(pid_t pid, int near, HostLine& line) : pid_(pid), near_(near), line_(line) {
    // A descriptor that polls readable when the child ends; -1 on kernels
    // without it, and waitpid is asked at each service instead.
    exited_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  ~Relay() {
    if (exited_fd_ >= 0) close(exited_fd_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int Run() {
    for (;;) {
      Pump();
      if (ended_ && !LastOutputWaits()) return status_;
      Wait();
      if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
        ended_at_ = RealNanos();
        // The child's last words, written just before it ended.
        if (!caller_gone_) ReadAvailable(near_, from_child_, SIZE_MAX);
      }
    }
  }

  // What the caller sent that the relay has not passed to the child.
  std::vector<uint8_t>& ToChild() { return to_child_; }
  bool CallerGone() const { return caller_gone_; }

 private:
  bool LastOutputWaits() const {
    if (caller_gone_ || from_child_.empty()) return false;
    return RealNanos() - std::max(ended_at_, last_progress_) < kLastOutputNanos;
  }

  // One round of moving bytes both ways, as far as each side takes them.
  void Pump() {
    if (!caller_gone_ && !line_.Connected()) {
      // The caller is gone: the child finds its line ended both ways, as on
      // a dead wire, and what it still writes is lost.
      caller_gone_ = true;
      shutdown(near_, SHUT_RDWR);
      from_child_.clear();
      to_child_.clear();
    }
    if (caller_gone_) {
      line_.Service();
      return;
    }
    // Child to caller, at the line's pace if it has one.
    if (!ended_ && from_child_.size() < kRelayBytes) {
      ReadAvailable(near_, from_child_, kRelayBytes);
    }
    std::size_t offer = from_child_.size();
    const uint64_t character_nanos = line_.PacedCharacterNanos();
    if (character_nanos != 0) offer = std::min(offer, PacedAllowance(character_nanos));
    if (offer > 0) {
      const std::size_t taken = line_.Transmit(from_child_.data(), offer);
      from_child_.erase(from_child_.begin(), from_child_.begin() + static_cast<long>(taken));
      if (character_nanos != 0) next_character_nanos_ += taken * character_nanos;
      if (taken > 0) last_progress_ = RealNanos();
    }
    line_.Service();
    // Caller to child.
    uint8_t bytes[4096];
    while (!ended_ && to_child_.size() < kRelayBytes) {
      const std::size_t n =
          line_.TakeInput(bytes, std::min(sizeof bytes, kRelayBytes - to_child_.size()));
      if (n == 0) break;
      to_child_.insert(to_child_.end(), bytes, bytes + n);
    }
    if (!ended_ && !to_child_.empty()) {
      const ssize_t n =
          send(near_, to_child_.data(), to_child_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) to_child_.erase(to_child_.begin(), to_child_.begin() + n);
    }
  }

  // How many characters a paced line may take now.
  std::size_t PacedAllowance(uint64_t character_nanos) {
    const uint64_t now = RealNanos();
    const uint64_t burst = kPacedBurstCharacters * character_nanos;
    if (next_character_nanos_ + burst < now) next_character_nanos_ = now - burst;
    if (now < next_character_nanos_) return 0;
    return static_cast<std::size_t>((now - next_character_nanos_) / character_nanos);
  }

  // Sleeps on the machine's descriptors and the relay's own until one of
  // them has something, the paced line's next character is due, or the
  // service time has come.
  void Wait() {
    uint64_t timeout = kServiceNanos;
    const uint64_t character_nanos = line_.PacedCharacterNanos();
    const bool waiting_to_send = !caller_gone_ && !from_child_.empty();
    if (waiting_to_send && character_nanos != 0) {
      // Woken when a few characters are due, not for each: a fast line
      // costs a wake-up a FIFO's worth, as a UART's interrupt would.
      const uint64_t now = RealNanos();
      const uint64_t batch = std::min<uint64_t>(from_child_.size(), kPacedWakeCharacters);
      const uint64_t due = next_character_nanos_ + batch * character_nanos;
      timeout = std::min(timeout, due > now ? due - now : 0);
    }
    std::vector<int> watches;
    const auto note = [](short) {};
    if (!ended_ && !caller_gone_ && from_child_.size() < kRelayBytes) {
      watches.push_back(WatchDescriptor(near_, note, POLLIN));
    }
    if (!ended_ && !caller_gone_ && !to_child_.empty()) {
      watches.push_back(WatchDescriptor(near_, note, POLLOUT));
    }
    if (!ended_ && exited_fd_ >= 0) watches.push_back(WatchDescriptor(exited_fd_, note));
    // The line's own watches (its input, and its output while output is
    // pending) take care of it; a child's bytes waiting only for the line
    // need no wake-up of their own.
    PollDescriptorsNanos(timeout);
    for (int id : watches) UnwatchDescriptor(id);
  }

  pid_t pid_;
  int near_;
  HostLine& line_;
  int exited_fd_ = -1;
  int status_ = 0;
  bool ended_ = false;
  bool caller_gone_ = false;
  uint64_t ended_at_ = 0;
  uint64_t last_progress_ = 0;
  uint64_t next_character_nanos_ = 0;
  std::vector<uint8_t> from_child_;
  std::vector<uint8_t> to_child_;
};

}  // namespace

int RelayChild(pid_t pid, int near, int far, HostLine& line) {
  line.SetRelaying(true);
  Relay relay(pid, near, line);
  const int status = relay.Run();
  line.SetRelaying(false);
  if (!relay.CallerGone()) {
    // Sent to the child and never read, then not yet sent to it: the
    // caller's, in the order they came, ahead of what the line holds.
    std::vector<uint8_t> unread;
    ReadAvailable(far, unread, SIZE_MAX);
    unread.insert(unread.end(), relay.ToChild().begin(), relay.ToChild().end());
    line.GiveBackInput(unread.data(), unread.size());
  }
  line.RestartStallWatch();
  return status;
}

}  // namespace pc::host
