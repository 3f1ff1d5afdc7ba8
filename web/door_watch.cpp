/*
 * Keeps a live table of the doors behind the .sock files in one directory. A single thread polls
 * inotify, a wake-up pipe and the open connections: Rescan turns socket files into Door records,
 * TryConnect sends the greeting, and Read takes the answer line and then feeds the stream into the
 * node's screen. Door records belong to that thread and need no lock, while nodes_, version_ and
 * stopping_ are shared with readers under mutex_. A change raises version_ and signals changed_,
 * on which Wait sleeps.
 */
#include "web/door_watch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// A socket whose door does not answer (it is starting, or the file was
// left by a door that was killed) is tried again after this, doubling up
// to the longest wait; inotify tells of new files at once anyway.
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
// With doubling from 100 ms the waits run 100, 200, 400, 800, 1600 and 3200 ms, then stay at 5000.
constexpr auto kLongestRetry = std::chrono::seconds(5);
// The directory is listed again this often besides inotify's events, so a
// missed event costs at most this long.
constexpr auto kRescanInterval = std::chrono::seconds(5);
// A door that takes longer to answer its watcher's greeting is busy (it
// runs a batch file, say): the connection stays, and the node is listed once
// the answer comes.
constexpr std::size_t kMaxAnswerBytes = 512;

void Say(const std::string& line) {
  std::fprintf(stderr, "quicksift-web: %s\n", line.c_str());
}

}  // namespace

// Owned through the raw pointers in doors_: Rescan deletes a record only while fd is -1, and Stop
// deletes the remainder after the join.
struct DoorWatch::Door {
  std::string id;
  std::string path;
  int fd = -1;
  bool answered = false;  // the door said OK: the node is listed
  std::string answer;     // its answer line so far
  pc::host::WatchStreamDecoder decoder;
  // The clock's epoch, so a new door is due on the next pass.
  Clock::time_point next_try{};
  Clock::duration retry = kFirstRetry;
  bool present = true;  // seen in the last listing
};

bool DoorSocketName(const std::string& file_name, std::string& id) {
  constexpr std::string_view kSuffix = ".sock";
  // A bare ".sock" fails here, so the stem has at least one character and stem[0] below is in
  // range. The longest name taken is 64 + 5 = 69 characters.
  if (file_name.size() <= kSuffix.size() || file_name.size() > 64 + kSuffix.size()) return false;
  if (file_name.compare(file_name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return false;
  }
  const std::string stem = file_name.substr(0, file_name.size() - kSuffix.size());
  if (stem[0] == '.') return false;
  for (char c : stem) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.')) {
      return false;
    }
  }
  id = stem;
  return true;
}

DoorWatch::~DoorWatch() {
  Stop();
}

// When this fails part way, the descriptors already opened stay in the members until Stop closes
// them. stopping_ is never cleared, so a watch that was stopped cannot be started again.
bool DoorWatch::Start(const std::string& directory, std::string& why) {
  directory_ = directory;
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0) {
    why = directory + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    why = directory + ": not a directory";
    return false;
  }
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0 || inotify_add_watch(inotify_fd_, directory.c_str(),
                                           IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                               IN_ATTRIB | IN_ONLYDIR) < 0) {
    why = directory + ": cannot watch it: " + strerror(errno);
    return false;
  }
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    why = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The order matters: stopping_ is set before the pipe is written, so the woken thread finds it,
// and the join comes before the doors are freed, since the thread uses them without a lock. A
// second call finds nothing left to do, which lets the destructor call it too.
void DoorWatch::Stop() {
  WakeAll();
  if (thread_.joinable()) {
    const char byte = 0;
    const ssize_t ignored = write(wake_pipe_[1], &byte, 1);
    (void)ignored;
    thread_.join();
  }
  for (Door* door : doors_) {
    if (door->fd >= 0) close(door->fd);
    delete door;
  }
  doors_.clear();
  for (int* fd : {&inotify_fd_, &wake_pipe_[0], &wake_pipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Setting the flag under the mutex keeps a waiter from missing it between its test and its sleep.
// The thread in poll is not woken by this; Stop writes to the pipe for that.
void DoorWatch::WakeAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

bool DoorWatch::Wait(std::unique_lock<std::mutex>& lock, uint64_t seen,
                     Clock::time_point deadline) {
  changed_.wait_until(lock, deadline, [&] { return stopping_ || version_ != seen; });
  // True covers both a change and a passed deadline; the caller compares version() to tell them
  // apart.
  return !stopping_;
}

bool DoorWatch::Sleep(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  // Version changes also signal changed_, but this test ignores them, so a busy door cannot cut
  // the sleep short.
  changed_.wait_until(lock, until, [&] { return stopping_; });
  return !stopping_;
}

std::string DoorWatch::SocketOf(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = nodes_.find(id);
  return found == nodes_.end() ? std::string() : found->second.path;
}

// Clears every mark, sets it again for the files found, then drops unmarked doors that have no
// connection. An unmarked door still connected is not retried once it closes, and a later listing
// removes it.
void DoorWatch::Rescan() {
  for (Door* door : doors_) door->present = false;
  if (DIR* dir = opendir(directory_.c_str()); dir != nullptr) {
    while (const dirent* entry = readdir(dir)) {
      std::string id;
      if (!DoorSocketName(entry->d_name, id)) continue;
      const std::string path = directory_ + "/" + entry->d_name;
      struct stat status {};
      // lstat does not follow links, so a symbolic link to a socket is passed over.
      if (lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
      auto known = std::find_if(doors_.begin(), doors_.end(),
                                [&](const Door* door) { return door->id == id; });
      if (known != doors_.end()) {
        (*known)->present = true;
        continue;
      }
      auto* door = new Door;
      door->id = id;
      door->path = path;
      doors_.push_back(door);
    }
    closedir(dir);
  }
  // A file that has gone takes its door with it, unless the connection is
  // still open (a door keeps its socket until it ends).
  for (auto it = doors_.begin(); it != doors_.end();) {
    Door* door = *it;
    if (!door->present && door->fd < 0) {
      delete door;
      it = doors_.erase(it);
    } else {
      ++it;
    }
  }
}

void DoorWatch::TryConnect(Door& door) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (door.path.size() >= sizeof address.sun_path) {
    // No timer brings this door back; only a directory event, which resets next_try, leads to
    // another attempt.
    door.next_try = Clock::time_point::max();
    return;
  }
  std::memcpy(address.sun_path, door.path.data(), door.path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS && errno != EAGAIN) {
    close(fd);
    door.next_try = Clock::now() + door.retry;
    door.retry = std::min<Clock::duration>(door.retry * 2, kLongestRetry);
    return;
  }
  const std::string_view greeting(pc::host::kWatchGreeting);
  // Anything short of the whole greeting counts as a failure, so no later pass has to finish it. A
  // connect that gave EAGAIN is not connected and also ends here.
  if (send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(greeting.size())) {
    close(fd);
    door.next_try = Clock::now() + door.retry;
    return;
  }
  door.fd = fd;
  door.answered = false;
  door.answer.clear();
  // A new decoder, so half a message from an earlier connection cannot run into this one.
  door.decoder = pc::host::WatchStreamDecoder{};
}

// Takes mutex_, so it must not be called with the lock held. Only an answered door is in nodes_,
// so only its closing raises the version.
void DoorWatch::Close(Door& door, bool retry) {
  if (door.fd >= 0) close(door.fd);
  door.fd = -1;
  if (door.answered) Say("node " + door.id + " has gone");
  const bool was_listed = door.answered;
  door.answered = false;
  door.next_try = retry ? Clock::now() + door.retry : Clock::time_point::max();
  door.retry = std::min<Clock::duration>(door.retry * 2, kLongestRetry);
  if (was_listed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      nodes_.erase(door.id);
      ++version_;
    }
    changed_.notify_all();
  }
}

void DoorWatch::Read(Door& door) {
  uint8_t bytes[16384];
  const ssize_t count = recv(door.fd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (count <= 0) {
    // The door has ended (or refused us before answering).
    Close(door, true);
    return;
  }
  std::size_t at = 0;
  const auto length = static_cast<std::size_t>(count);
  if (!door.answered) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, '\n', length));
    // If 10 bytes arrive with the newline at index 3, taken is 3, at becomes 4 and the last 6
    // bytes go to the decoder.
    const std::size_t taken = end == nullptr ? length : static_cast<std::size_t>(end - bytes);
    door.answer.append(reinterpret_cast<const char*>(bytes), taken);
    if (door.answer.size() > kMaxAnswerBytes) {
      Close(door, true);
      return;
    }
    if (end == nullptr) return;
    if (door.answer + "\n" != pc::host::kMonitorAccepted) {
      // Refused (too many watchers, say): tried again later.
      Say("node " + door.id + ": " + door.answer);
      Close(door, true);
      return;
    }
    door.answered = true;
    door.retry = kFirstRetry;
    at = taken + 1;
    Say("node " + door.id + " is watched");
    std::lock_guard<std::mutex> lock(mutex_);
    Node& node = nodes_[door.id];
    node = Node{};
    node.id = door.id;
    node.path = door.path;
  }
  // Carried out of the locked block because Close locks the same mutex.
  bool good = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Node& node = nodes_[door.id];
    pc::host::WatchStreamDecoder::Changes changes;
    good = door.decoder.Feed(bytes + at, length - at, node.screen, changes);
    if (changes.screen) ++node.screen_version;
    if (changes.status) ++node.status_version;
    // Raised even if the answer came alone and no message followed, so that waiters learn of the
    // new node.
    ++version_;
  }
  changed_.notify_all();
  if (!good) {
    Say("node " + door.id + " sent what is no watcher's message; dropped it");
    Close(door, true);
  }
}

void DoorWatch::Run() {
  Rescan();
  Clock::time_point next_rescan = Clock::now() + kRescanInterval;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    const Clock::time_point now = Clock::now();
    if (now >= next_rescan) {
      Rescan();
      next_rescan = now + kRescanInterval;
    }
    Clock::time_point wake = next_rescan;
    for (Door* door : doors_) {
      if (door->fd < 0 && door->present && door->next_try <= now) TryConnect(*door);
      // Tested after TryConnect, so a door now connected no longer shortens the wait.
      if (door->fd < 0 && door->present) wake = std::min(wake, door->next_try);
    }
    std::vector<pollfd> fds = {{inotify_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    std::vector<Door*> polled;
    for (Door* door : doors_) {
      if (door->fd < 0) continue;
      fds.push_back({door->fd, POLLIN, 0});
      polled.push_back(door);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
    // The cast drops fractions, so 99.6 ms becomes 99 and the added 1 makes it 100, which avoids
    // waking just too early. The lower bound keeps an overdue time from turning negative, which
    // poll takes as no timeout.
    const int timeout_ms = static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 0, 60'000));
    if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) {
      Say(std::string("poll: ") + strerror(errno));
      return;
    }
    if (fds[1].revents & POLLIN) {
      char drained[64];
      while (read(wake_pipe_[0], drained, sizeof drained) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      char events[4096];
      while (read(inotify_fd_, events, sizeof events) > 0) {
      }
      // The pointers in polled stay valid, because those doors have an open fd and Rescan deletes
      // only doors without one.
      Rescan();
      // A new file is tried at once: its door is listening, or about to be.
      for (Door* door : doors_) {
        if (door->fd < 0) {
          door->next_try = Clock::now();
          door->retry = kFirstRetry;
        }
      }
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      // Slots 0 and 1 are inotify and the pipe, so polled[0] matches fds[2]. A hang-up is read as
      // well, so remaining data is taken before the end is seen.
      if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) Read(*polled[i]);
    }
  }
}

}  // namespace web
