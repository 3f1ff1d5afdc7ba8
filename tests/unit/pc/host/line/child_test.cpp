// A child program on a caller's line: whatever the line's kind, the machine
// relays it through a socket pair, so the child meets no terminal, speaks
// through the line's telnet layer, its output reaches the caller whole,
// what it did not read stays the caller's, and its end comes back as it
// ended.
#include "pc/host/line/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pc/host/line/line.h"
#include "pc/host/line/line_backend.h"
#include "pc/host/line/line_tcp.h"
#include "pc/host/poller.h"

namespace {

using pc::host::ChildEnd;
using pc::host::HostLine;
using pc::host::LineOptions;
using pc::host::RunChild;

constexpr int kHungMs = 60'000;

// Reads from fd until `want` has arrived (or a hung run's time passed).
std::string ReadUntil(int fd, std::string_view want) {
  std::string got;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (got.find(want) == std::string::npos && poll(&p, 1, kHungMs) > 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void WriteAll(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the line gives the program now that the child has ended: the caller's
// bytes the child left, then whatever the caller sends meanwhile, until
// `count` have come.
std::string LineInput(HostLine& line, std::size_t count) {
  std::string got;
  uint8_t buffer[256];
  for (int tries = 0; got.size() < count && tries < kHungMs / 10; ++tries) {
    const std::size_t n = line.TakeInput(buffer, sizeof buffer);
    got.append(reinterpret_cast<const char*>(buffer), n);
    if (n == 0) pc::host::PollDescriptors(10);
  }
  return got;
}

enum class Kind { kSocket, kTerminal };

class RelayedChildTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as the machine does
    Open(LineOptions{});
  }
  void TearDown() override {
    pc::host::SetChildLine(nullptr);
    line_.reset();
    pc::host::UnwatchAll();
    if (caller_ >= 0) close(caller_);
    if (door_end_ >= 0) close(door_end_);
  }
  void Open(const LineOptions& options) {
    pc::host::SetChildLine(nullptr);
    line_.reset();
    pc::host::UnwatchAll();
    if (caller_ >= 0) close(caller_);
    if (door_end_ >= 0) close(door_end_);
    std::string error;
    if (GetParam() == Kind::kTerminal) {
      // The board hands the door a pty's slave; the caller is its master.
      caller_ = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(caller_, 0);
      ASSERT_EQ(grantpt(caller_), 0);
      ASSERT_EQ(unlockpt(caller_), 0);
      door_end_ = open(ptsname(caller_), O_RDWR | O_NOCTTY);
      ASSERT_GE(door_end_, 0);
      line_ = pc::host::OpenStdioLine(door_end_, door_end_, options, error);
    } else {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      door_end_ = fds[0];
      caller_ = fds[1];
      line_ = pc::host::OpenFdLine(door_end_, options, error);
    }
    ASSERT_NE(line_, nullptr) << error;
    line_->WatchWithPoller();
    pc::host::SetChildLine(line_.get());
  }
  void HangUp() {
    close(caller_);
    caller_ = -1;
  }

  int caller_ = -1;
  int door_end_ = -1;
  std::unique_ptr<HostLine> line_;
};

TEST_P(RelayedChildTest, TheChildTalksToTheCallerThroughTheLineAndMeetsNoTerminal) {
  WriteAll(caller_, "abc\n");
  const auto result = RunChild(
      "/bin/sh",
      {"-c", "[ -t 0 ] || [ -t 1 ] || printf 'no terminal '; read x; printf '<%s> OO' \"$x\""});
  EXPECT_EQ(result.end, ChildEnd::kExited);
  EXPECT_EQ(ReadUntil(caller_, "OO"), "no terminal <abc> OO");
}

TEST_P(RelayedChildTest, WhatTheChildDidNotReadStaysTheCallers) {
  WriteAll(caller_, "typed ahead");
  // The child reads four bytes and leaves the rest, wherever the relay had
  // taken them by then.
  EXPECT_EQ(RunChild("/bin/sh", {"-c", "head -c 4 >/dev/null; printf done"}).end,
            ChildEnd::kExited);
  EXPECT_EQ(ReadUntil(caller_, "done"), "done");
  WriteAll(caller_, "!");
  EXPECT_EQ(LineInput(*line_, 8), "d ahead!");
}

TEST_P(RelayedChildTest, TheChildsEndComesBackAsItEnded) {
  auto result = RunChild("/bin/sh", {"-c", "exit 3"});
  EXPECT_EQ(result.end, ChildEnd::kExited);
  EXPECT_EQ(result.code, 3);
  result = RunChild("/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_EQ(result.end, ChildEnd::kSignalled);
  EXPECT_EQ(result.code, SIGTERM);
  EXPECT_EQ(RunChild("/nonexistent/program", {}).end, ChildEnd::kNotStarted);
}

TEST_P(RelayedChildTest, ACallerWhoHangsUpEndsTheChildsLine) {
  // The child waits for the end of its input; then writes into a line that
  // is gone, which ends it.
  std::thread caller([this] {
    ReadUntil(caller_, "listening");
    HangUp();
  });
  const auto result = RunChild(
      "/bin/sh", {"-c", "printf listening; cat >/dev/null; while printf lost; do :; done"});
  caller.join();
  EXPECT_NE(result.end, ChildEnd::kNotStarted);
  EXPECT_FALSE(line_->Connected());
}

TEST_P(RelayedChildTest, OnATelnetLineTheChildSpeaksThroughTheTelnetLayer) {
  LineOptions options;
  options.telnet = true;
  Open(options);
  // The client takes the door's offer of binary both ways.
  ASSERT_TRUE(line_->FlushBlocking(kHungMs * 1'000'000ull));
  ReadUntil(caller_, std::string_view("\xFF\xFD\x00", 3));
  WriteAll(caller_, std::string_view("\xFF\xFB\x00\xFF\xFD\x00", 6));
  // 0FFh doubled, a NOP, and CR NUL, which a client in binary mode sends as
  // the data it is.
  WriteAll(caller_, std::string_view("\xFF\xFFx\xFF\xF1\r\x00y", 8));
  const auto result = RunChild("/bin/sh", {"-c", "head -c 5; printf '\\377!'"});
  EXPECT_EQ(result.end, ChildEnd::kExited);
  EXPECT_EQ(ReadUntil(caller_, "!"), std::string("\xFF\xFFx\r\x00y\xFF\xFF!", 9));
}

INSTANTIATE_TEST_SUITE_P(LineKinds, RelayedChildTest,
                         ::testing::Values(Kind::kSocket, Kind::kTerminal), [](const auto& info) {
                           return info.param == Kind::kSocket ? "Socket" : "Terminal";
                         });

TEST(RelayedChild, ASecondCallerOnATcpLineIsToldTheNodeIsBusyWhileAChildRuns) {
  signal(SIGPIPE, SIG_IGN);
  pc::host::TcpListener listener;
  std::string error;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0, error)) << error;
  const uint16_t port = listener.BoundPort();
  auto connect_caller = [port] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  const int first = connect_caller();
  auto line = listener.Accept({}, error);
  ASSERT_NE(line, nullptr) << error;
  line->WatchWithPoller();
  pc::host::SetChildLine(line.get());
  std::string busy;
  std::thread callers([&] {
    ReadUntil(first, "started");
    const int second = connect_caller();
    busy = ReadUntil(second, "\n");
    close(second);
    WriteAll(first, "go\n");
  });
  // The child holds the line until the first caller says go.
  const auto result = RunChild("/bin/sh", {"-c", "printf started; read x; printf '%s' \"$x\""});
  callers.join();
  EXPECT_EQ(result.end, ChildEnd::kExited);
  EXPECT_EQ(busy, "This node is busy.\r\n");
  EXPECT_EQ(ReadUntil(first, "go"), "go");
  pc::host::SetChildLine(nullptr);
  line.reset();
  pc::host::UnwatchAll();
  close(first);
}

}  // namespace
