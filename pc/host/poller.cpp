#include "pc/host/poller.h"

#include <poll.h>
#include <time.h>

#include <vector>

namespace pc::host {
namespace {

struct Watch {
  int id;
  int fd;
  short events;
  std::function<void(short)> on_ready;
};

struct PollerState {
  std::vector<Watch> watches;
  int next_id = 1;
  // Working storage of each poll, kept so that a poll allocates nothing.
  std::vector<pollfd> fds;
  std::vector<int> ids;
  int output_watches = 0;  // watches that wait for POLLOUT
};

PollerState& State() {
  static PollerState state;
  return state;
}

}  // namespace

int WatchDescriptor(int fd, std::function<void(short revents)> on_ready, short events) {
  PollerState& s = State();
  int id = s.next_id++;
  s.watches.push_back(
      Watch{id, fd, events == 0 ? static_cast<short>(POLLIN) : events, std::move(on_ready)});
  if (s.watches.back().events & POLLOUT) ++s.output_watches;
  return id;
}

void UnwatchDescriptor(int id) {
  PollerState& s = State();
  std::erase_if(s.watches, [&s, id](const Watch& watch) {
    if (watch.id != id) return false;
    if (watch.events & POLLOUT) --s.output_watches;
    return true;
  });
}

void UnwatchAll() {
  State().watches.clear();
  State().output_watches = 0;
}

bool OutputWaiting() {
  return State().output_watches > 0;
}

bool PollDescriptors(int timeout_ms) {
  return PollDescriptorsNanos(timeout_ms > 0 ? static_cast<uint64_t>(timeout_ms) * 1'000'000 : 0);
}

bool PollDescriptorsNanos(uint64_t timeout_nanos) {
  PollerState& s = State();
  constexpr uint64_t kNanosPerSecond = 1'000'000'000;
  const timespec timeout{static_cast<time_t>(timeout_nanos / kNanosPerSecond),
                         static_cast<long>(timeout_nanos % kNanosPerSecond)};
  if (s.watches.empty()) {
    if (timeout_nanos > 0) ppoll(nullptr, 0, &timeout, nullptr);
    return false;
  }
  s.fds.clear();
  s.ids.clear();
  for (const Watch& w : s.watches) {
    s.fds.push_back(pollfd{w.fd, w.events, 0});
    s.ids.push_back(w.id);
  }
  int n = ppoll(s.fds.data(), s.fds.size(), &timeout, nullptr);
  if (n <= 0) return false;
  // A callback may watch or unwatch descriptors, and a nested poll may
  // reuse the working storage: the results are copied first.
  const std::vector<pollfd> ready = s.fds;
  const std::vector<int> ids = s.ids;
  for (std::size_t i = 0; i < ready.size(); ++i) {
    if (ready[i].revents == 0) continue;
    // A callback may unwatch descriptors; look the watch up again by id.
    for (Watch& w : s.watches) {
      if (w.id == ids[i]) {
        auto callback = w.on_ready;
        callback(ready[i].revents);
        break;
      }
    }
  }
  return true;
}

void WriteWaitingOutput() {
  PollerState& s = State();
  if (s.output_watches == 0) return;
  std::vector<int>& ids = s.ids;
  ids.clear();
  for (const Watch& w : s.watches) {
    if (w.events & POLLOUT) ids.push_back(w.id);
  }
  // A callback may watch, unwatch or poll: the ids are copied first, and
  // each watch is looked up again by its id.
  const std::vector<int> writers = ids;
  for (int id : writers) {
    for (Watch& w : s.watches) {
      if (w.id == id) {
        auto callback = w.on_ready;
        callback(POLLOUT);
        break;
      }
    }
  }
}

}  // namespace pc::host
