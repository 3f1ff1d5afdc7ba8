// A child program on a caller's line that is a terminal: the machine relays
// it through a socket pair, so the child meets no terminal, its output
// reaches the caller whole, and what it did not read stays the caller's.
#include "pc/host/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::string g_given_back;

void CollectGivenBack(void* context, const uint8_t* bytes, std::size_t count) {
  (void)context;
  g_given_back.append(reinterpret_cast<const char*>(bytes), count);
}

class RelayedChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_given_back.clear();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    struct termios raw {};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    pc::host::ChildStdio stdio{slave_, slave_, 2};
    stdio.relay = true;
    stdio.give_back = CollectGivenBack;
    pc::host::SetChildStdio(stdio);
  }
  void TearDown() override {
    pc::host::SetChildStdio(pc::host::ChildStdio{});
    close(master_);
    close(slave_);
  }
  // What the caller's end has to read now: everything written to the line
  // before a mark written now, which comes out after it.
  std::string CallerReads() {
    static constexpr std::string_view kMark = "<read>";
    if (write(slave_, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) return {};
    std::string got;
    char buffer[256];
    pollfd p{master_, POLLIN, 0};
    while (got.find(kMark) == std::string::npos && poll(&p, 1, 60'000) > 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t mark = got.find(kMark);
    return mark == std::string::npos ? got : got.substr(0, mark);
  }
  // What is still waiting on the line for the door.
  std::string LineHolds() {
    std::string got;
    char buffer[256];
    pollfd p{slave_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(slave_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(RelayedChildTest, TheChildTalksToTheCallerThroughTheMachineAndMeetsNoTerminal) {
  ASSERT_EQ(write(master_, "abc\n", 4), 4);
  ASSERT_TRUE(pc::host::RunChild(
      "/bin/sh",
      {"-c", "[ -t 0 ] || [ -t 1 ] || printf 'no terminal '; read x; printf '<%s> OO' \"$x\""}));
  EXPECT_EQ(CallerReads(), "no terminal <abc> OO");
  EXPECT_EQ(g_given_back + LineHolds(), "");
}

TEST_F(RelayedChildTest, WhatTheChildDidNotReadStaysTheCallers) {
  ASSERT_EQ(write(master_, "typed ahead", 11), 11);
  ASSERT_TRUE(pc::host::RunChild("/bin/sh", {"-c", "printf done"}));
  EXPECT_EQ(CallerReads(), "done");
  // Relayed to the child and given back, or never taken off the line.
  EXPECT_EQ(g_given_back + LineHolds(), "typed ahead");
}

}  // namespace
