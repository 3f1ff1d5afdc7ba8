// What the benchmarks that run the real door share: a board written by
// tools/boardgen.py, a free loopback port for a tcp line, the door started
// with its machine settings (on a tcp line, up to its prompt), and reading a
// descriptor until a text arrives.
// Run the benchmarks from the build's bin folder (build/release/bin); the
// source tree is found through QS_SOURCE_DIR or as ../../.. of it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qs_bench {

using SteadyClock = std::chrono::steady_clock;

inline std::string SourceDir() {
  if (const char* dir = std::getenv("QS_SOURCE_DIR")) return dir;
  return (std::filesystem::current_path() / ".." / ".." / "..").string();
}

// A fresh directory for one benchmark's board, removed by its destructor.
class BoardDir {
 public:
  explicit BoardDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("qs_" + name + "_" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~BoardDir() { std::filesystem::remove_all(path_); }
  BoardDir(const BoardDir&) = delete;
  BoardDir& operator=(const BoardDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The board of a description (boardgen.py's JSON) under <dir>/b, with the
  // records' paths on drive C. False when the builder failed.
  bool Build(const std::string& json) const {
    std::ofstream(path_ / "board.json") << json;
    std::string command = "/usr/bin/python3 " + SourceDir() + "/tools/boardgen.py " +
                          (path_ / "board.json").string() + " " + (path_ / "b").string() +
                          " > /dev/null";
    return std::system(command.c_str()) == 0;
  }
  // A board of one conference, Main, holding one message for Jane Doe;
  // drop_fields are the drop file's (JSON members, "local_mode": 0 say).
  bool BuildOneMessage(const std::string& drop_fields) const {
    return Build(R"({"node": "1", "paths": "drive", "drop": {)" + drop_fields + R"(},
      "conferences": [{"number": 1, "name": "Main", "dir": "BBS/MAIN",
        "users": [{"name": "Jane Doe", "scan": 1, "last_read": 0}],
        "messages": [{"to": "Jane Doe", "from": "Bob", "subject": "Hi", "status": " ",
                      "posted": "01-05-96 09:00", "text": ["Hello."]}]}]})");
  }
  std::string Drive() const { return (path_ / "b").string(); }

 private:
  std::filesystem::path path_;
};

// A loopback address nobody listens on, as "tcp:127.0.0.1:PORT", and its
// socket address.
inline std::pair<std::string, sockaddr_in> FreeLoopbackAddress() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);
  return {"tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), addr};
}

// Connects to a tcp line's listener, trying for up to five seconds while the
// door starts. -1 when it never answered.
inline int ConnectWhenListening(const sockaddr_in& addr) {
  for (int i = 0; i < 500; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Starts a program with the benchmark's environment plus `settings`
// ("NAME=value"), standard input and output on the given descriptors (-1:
// /dev/null) and standard error on /dev/null. -1 when it could not start.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& settings, int in_fd = -1, int out_fd = -1) {
  std::vector<std::string> env_text(settings);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text{program};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

inline void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Reads from fd, appending to got, until `what` has arrived after `from`.
// False on end of file, an error, or timeout_ms without it.
inline bool ReadUntil(int fd, std::string& got, const std::string& what, std::size_t from,
                      int timeout_ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  while (got.find(what, from) == std::string::npos) {
    if (SteadyClock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// The board's settings for a door on drive C.
inline std::vector<std::string> DoorSettings(const BoardDir& board) {
  return {"SYSTEM=C:\\BBS", "QUICKSIFT_DRIVE_C=" + board.Drive(), "COMSPEC=/bin/true"};
}

// The door on a loopback tcp line of its own, a caller connected to it.
struct RemoteDoor {
  pid_t pid = -1;  // -1: it did not come to its prompt
  int caller = -1;
  std::string got;  // what the caller has read
};

// Starts the door on the board with its line on a fresh loopback tcp port
// and `settings` besides (its console, say), connects as its caller and
// reads until the compression prompt ("NONE") has come, within ten seconds.
// When it does not come, the door is killed and the pid is -1.
inline RemoteDoor StartRemoteDoor(const BoardDir& board, const std::vector<std::string>& settings) {
  auto [line, address] = FreeLoopbackAddress();
  std::vector<std::string> all = DoorSettings(board);
  all.insert(all.end(), settings.begin(), settings.end());
  all.push_back("QUICKSIFT_COM1=" + line);
  RemoteDoor door;
  door.pid = Spawn("./quicksift", {"1", "Jane", "y"}, all);
  door.caller = door.pid > 0 ? ConnectWhenListening(address) : -1;
  if (door.caller < 0 || !ReadUntil(door.caller, door.got, "NONE", 0, 10000)) {
    if (door.caller >= 0) close(door.caller);
    KillAndReap(door.pid);
    door.pid = -1;
    door.caller = -1;
  }
  return door;
}

}  // namespace qs_bench
