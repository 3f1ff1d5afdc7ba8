#include "pc/host/poller.h"

#include <poll.h>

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
  return id;
}

void UnwatchDescriptor(int id) {
  auto& w = State().watches;
  std::erase_if(w, [id](const Watch& watch) { return watch.id == id; });
}

void UnwatchAll() {
  State().watches.clear();
}

bool PollDescriptors(int timeout_ms) {
  PollerState& s = State();
  if (s.watches.empty()) {
    if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
    return false;
  }
  std::vector<pollfd> fds;
  std::vector<int> ids;
  fds.reserve(s.watches.size());
  for (const Watch& w : s.watches) {
    fds.push_back(pollfd{w.fd, w.events, 0});
    ids.push_back(w.id);
  }
  int n = poll(fds.data(), fds.size(), timeout_ms);
  if (n <= 0) return false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // A callback may unwatch descriptors; look the watch up again by id.
    for (Watch& w : s.watches) {
      if (w.id == ids[i]) {
        auto callback = w.on_ready;
        callback(fds[i].revents);
        break;
      }
    }
  }
  return true;
}

}  // namespace pc::host
