// The running doors, found by their console sockets in one directory and
// watched over the console socket's watcher protocol
// (pc/host/console/console_socket.h): every socket file <name>.sock there whose
// door answers is a node, known by <name>, with the screen and the status
// its door sends. A thread of its own keeps up as doors start and end (the
// directory is watched with inotify, and a socket whose door does not
// answer yet is tried again); readers take a copy of what they need under
// the lock and wait for a change with Wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/console/console_socket.h"

namespace web {

// One running door as its watcher connection shows it.
struct Node {
  std::string id;    // the socket file's name without ".sock"
  std::string path;  // the socket file
  pc::host::WatchedScreen screen;
  uint64_t screen_version = 0;  // counts the screen's changes
  uint64_t status_version = 0;  // counts the status's changes
};

// Whether a file name in the directory is a door's socket: 1 to 64 of
// A-Z a-z 0-9 _ - and ., then ".sock". id gets the name without it.
bool DoorSocketName(const std::string& file_name, std::string& id);

class DoorWatch {
 public:
  DoorWatch() = default;
  DoorWatch(const DoorWatch&) = delete;
  DoorWatch& operator=(const DoorWatch&) = delete;
  ~DoorWatch();

  // Starts watching directory; false with why when it cannot be watched.
  bool Start(const std::string& directory, std::string& why);
  void Stop();

  // Under the lock: the nodes that answer, by id, and a count of every
  // change to them (a node come or gone, a screen, a status).
  std::mutex& mutex() { return mutex_; }
  const std::map<std::string, Node>& nodes() const { return nodes_; }
  uint64_t version() const { return version_; }
  // Waits, with the lock held by lock, until the version is no longer seen
  // or the watch stops or the deadline passes; false when it stopped.
  bool Wait(std::unique_lock<std::mutex>& lock, uint64_t seen,
            std::chrono::steady_clock::time_point deadline);
  // Waits, with the lock held by lock, until the deadline or until the
  // watch stops; false when it stopped.
  bool Sleep(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);
  // Wakes every waiter for good (the server stops).
  void WakeAll();

  // The socket file of a node that answers, or empty.
  std::string SocketOf(const std::string& id);

 private:
  struct Door;  // a socket file and the connection to its door
  void Run();
  void Rescan();
  void TryConnect(Door& door);
  void Read(Door& door);
  void Close(Door& door, bool retry);

  std::string directory_;
  int inotify_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::vector<Door*> doors_;  // the watch thread's own

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Node> nodes_;
  uint64_t version_ = 1;
  bool stopping_ = false;
};

}  // namespace web
