// Line backends: bytes both ways untouched, back-pressure without loss,
// carrier loss, terminal modes given back, the tcp listener and a tty.
#include "pc/host/line/line.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "pc/core/clock.h"
#include "pc/host/line/line_backend.h"
#include "pc/host/line/line_descriptors.h"
#include "pc/host/line/line_tcp.h"
#include "pc/host/line/line_tty.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/signals.h"
#include "pc/serial/line_wiring.h"

namespace {

using pc::host::HostLine;
using pc::host::LineOptions;

constexpr uint8_t kCarrier = pc::kLineDcd | pc::kLineDsr | pc::kLineCts;

// A wait for the far end gives up after this long: only a hung run gets
// there.
constexpr int kHungMs = 60'000;

// Receives until `count` bytes arrived (or the line has nothing more for a
// hung run's time).
std::vector<uint8_t> ReceiveCount(HostLine& line, std::size_t count) {
  std::vector<uint8_t> got;
  uint8_t buffer[1024];
  while (got.size() < count) {
    std::size_t n = line.Receive(buffer, std::min(sizeof buffer, count - got.size()));
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0) {
      pollfd p{line.InputFd(), POLLIN, 0};
      if (poll(&p, 1, kHungMs) <= 0) break;
      // At the end of input the line has nothing more to give.
      if (!line.Connected()) break;
    }
  }
  return got;
}

// Reads everything the line has sent to the peer's (non-blocking) descriptor,
// servicing the line in between, until the line holds no more output.
std::vector<uint8_t> DrainPeer(int fd, HostLine& line) {
  std::vector<uint8_t> got;
  uint8_t buffer[4096];
  for (;;) {
    line.Service();
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
      continue;
    }
    // What the line wrote to a socket is readable at once: with nothing
    // pending in the line and nothing to read, all of it has been read.
    if (!line.OutputPending()) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kHungMs) <= 0) break;
  }
  return got;
}

std::vector<uint8_t> AllByteValues(int repeats) {
  std::vector<uint8_t> bytes;
  for (int r = 0; r < repeats; ++r) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
  }
  return bytes;
}

class SocketLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as the machine does
    pc::SetMachineClock(&clock_);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    line_.reset();
    pc::host::UnwatchAll();
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Open(const LineOptions& options = {}) {
    std::string error;
    line_ = pc::host::OpenFdLine(fds_[0], options, error);
    ASSERT_NE(line_, nullptr) << error;
  }
  // Fills the line and the socket until Transmit takes nothing more.
  std::size_t FillUntilFull() {
    std::vector<uint8_t> chunk(4096);
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
      for (std::size_t j = 0; j < chunk.size(); ++j) {
        chunk[j] = static_cast<uint8_t>((total + j) % 251);
      }
      std::size_t n = line_->Transmit(chunk.data(), chunk.size());
      line_->Service();
      total += n;
      if (n == 0) return total;
    }
    ADD_FAILURE() << "Transmit never pushed back";
    return total;
  }

  pc::ManualClock clock_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<HostLine> line_;
};

TEST_F(SocketLineTest, MovesEveryByteValueBothWaysUnchanged) {
  Open();
  EXPECT_EQ(line_->ModemInputs(), kCarrier);
  const std::vector<uint8_t> bytes = AllByteValues(4);
  ASSERT_EQ(line_->Transmit(bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(DrainPeer(fds_[1], *line_), bytes);

  ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(ReceiveCount(*line_, bytes.size()), bytes);
  EXPECT_EQ(line_->ModemInputs(), kCarrier);
}

TEST_F(SocketLineTest, BackPressureLosesNothing) {
  Open();
  std::size_t accepted = FillUntilFull();
  EXPECT_GE(accepted, pc::host::kLineOutputBytes);
  EXPECT_TRUE(line_->OutputPending());
  EXPECT_TRUE(line_->Connected());

  std::vector<uint8_t> got = DrainPeer(fds_[1], *line_);
  ASSERT_EQ(got.size(), accepted);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], static_cast<uint8_t>(i % 251)) << "at " << i;
  }
  EXPECT_FALSE(line_->OutputPending());
  const uint8_t more = 'x';
  EXPECT_EQ(line_->Transmit(&more, 1), 1u);
}

TEST_F(SocketLineTest, EndOfInputDropsCarrierAfterTheLastBytes) {
  Open();
  ASSERT_EQ(write(fds_[1], "bye", 3), 3);
  close(fds_[1]);
  fds_[1] = -1;
  std::vector<uint8_t> got = ReceiveCount(*line_, 3);
  EXPECT_EQ(std::string(got.begin(), got.end()), "bye");
  uint8_t b;
  EXPECT_EQ(line_->Receive(&b, 1), 0u);
  EXPECT_FALSE(line_->Connected());
  EXPECT_EQ(line_->ModemInputs(), 0);
  // Output to a caller who is gone vanishes; the UART is never held up.
  EXPECT_EQ(line_->Transmit(reinterpret_cast<const uint8_t*>("abc"), 3), 3u);
  line_->Service();
  EXPECT_EQ(line_->Transmit(reinterpret_cast<const uint8_t*>("abc"), 3), 3u);
}

TEST_F(SocketLineTest, FailedWriteDropsCarrier) {
  Open();
  shutdown(fds_[1], SHUT_RD);  // the peer reads no more: our writes get EPIPE
  ASSERT_EQ(line_->Transmit(reinterpret_cast<const uint8_t*>("abc"), 3), 3u);
  line_->Service();
  EXPECT_FALSE(line_->Connected());
  EXPECT_FALSE(line_->OutputPending());
  EXPECT_EQ(line_->ModemInputs(), 0);
}

TEST_F(SocketLineTest, HangUpDropsCarrierForGood) {
  Open();
  // A caller who reads nothing: output waits in the line.
  FillUntilFull();
  ASSERT_TRUE(line_->OutputPending());
  line_->HangUp();
  EXPECT_EQ(line_->ModemInputs(), 0);
  // What was waiting is gone and more is taken at once: a wait for room on
  // the line ends with the hang-up.
  EXPECT_FALSE(line_->OutputPending());
  EXPECT_EQ(line_->Transmit(reinterpret_cast<const uint8_t*>("abc"), 3), 3u);
  EXPECT_FALSE(line_->OutputPending());
  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  line_->Service();
  EXPECT_EQ(line_->ModemInputs(), 0);
  EXPECT_FALSE(line_->Connected());
}

TEST_F(SocketLineTest, StalledPeerDropsCarrierAfterSixtySeconds) {
  Open();
  FillUntilFull();
  clock_.Advance(pc::host::kStalledPeerNanos - 1);
  line_->Service();
  EXPECT_TRUE(line_->Connected());
  // The peer takes what the socket holds: the line writes more, and the
  // minute starts again.
  const std::size_t pending = line_->OutputPendingBytes();
  uint8_t buffer[1024];
  while (line_->OutputPendingBytes() == pending && read(fds_[1], buffer, sizeof buffer) > 0) {
    line_->Service();
  }
  ASSERT_TRUE(line_->OutputPending());
  ASSERT_LT(line_->OutputPendingBytes(), pending);
  clock_.Advance(pc::host::kStalledPeerNanos - 1);
  line_->Service();
  EXPECT_TRUE(line_->Connected());
  clock_.Advance(1);
  line_->Service();
  EXPECT_FALSE(line_->Connected());
  EXPECT_EQ(line_->ModemInputs(), 0);
  EXPECT_FALSE(line_->OutputPending());
}

TEST_F(SocketLineTest, TelnetOptionNegotiatesFiltersInputAndEscapesOutput) {
  LineOptions options;
  options.telnet = true;
  Open(options);
  // The offer goes out first: WILL ECHO, WILL SGA, WILL BINARY, DO BINARY.
  EXPECT_EQ(DrainPeer(fds_[1], *line_), (std::vector<uint8_t>{0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03,
                                                              0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00}));
  // The client agrees to echo and asks for a terminal type the door refuses.
  const uint8_t in[] = {0xFF, 0xFD, 0x01, 'a', 0xFF, 0xFF, '\r', 0x00, 'b', 0xFF, 0xFD, 0x18};
  ASSERT_EQ(write(fds_[1], in, sizeof in), static_cast<ssize_t>(sizeof in));
  std::vector<uint8_t> got = ReceiveCount(*line_, 4);
  EXPECT_EQ(got, (std::vector<uint8_t>{'a', 0xFF, '\r', 'b'}));

  const uint8_t out[] = {'x', 0xFF, 0x00};
  ASSERT_EQ(line_->Transmit(out, sizeof out), sizeof out);
  EXPECT_EQ(DrainPeer(fds_[1], *line_),
            (std::vector<uint8_t>{0xFF, 0xFC, 0x18, 'x', 0xFF, 0xFF, 0x00}));
}

TEST_F(SocketLineTest, InputComesNoFasterThanTheProgrammedSpeed) {
  Open();
  // 9600 bit/s, 8N1: a character every 10 / 9600 s.
  line_->SetFormat(pc::LineFormatFor(12, 0x03));
  const uint64_t char_nanos = pc::kNanosPerSecond * 10 / 9600;
  clock_.Advance(pc::kNanosPerSecond);
  const std::vector<uint8_t> paste = AllByteValues(1);
  ASSERT_EQ(write(fds_[1], paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
  pollfd p{line_->InputFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kHungMs), 1);
  // A quiet line has a FIFO's worth at once, then one per character time.
  uint8_t buffer[256];
  std::size_t n = line_->Receive(buffer, sizeof buffer);
  ASSERT_EQ(n, pc::host::kSavedUpInputCharacters);
  std::vector<uint8_t> got(buffer, buffer + n);
  EXPECT_EQ(line_->Receive(buffer, sizeof buffer), 0u);
  clock_.Advance(3 * char_nanos);
  n = line_->Receive(buffer, sizeof buffer);
  EXPECT_EQ(n, 3u);
  got.insert(got.end(), buffer, buffer + n);
  clock_.Advance(10 * pc::kNanosPerSecond);  // long quiet: still only a FIFO's worth
  n = line_->Receive(buffer, sizeof buffer);
  EXPECT_EQ(n, pc::host::kSavedUpInputCharacters);
  got.insert(got.end(), buffer, buffer + n);
  while (got.size() < paste.size()) {
    clock_.Advance(char_nanos);
    n = line_->Receive(buffer, sizeof buffer);
    ASSERT_EQ(n, 1u);
    got.push_back(buffer[0]);
  }
  EXPECT_EQ(got, paste);  // nothing lost or reordered on the way
}

uint64_t g_earliest_wake = 0;  // 0: none asked for
void RecordWake(uint64_t monotonic_nanos) {
  if (g_earliest_wake == 0 || monotonic_nanos < g_earliest_wake) g_earliest_wake = monotonic_nanos;
}

TEST_F(SocketLineTest, HeldBackInputWakesTheMachineWhenTheNextLoadIsDue) {
  Open();
  line_->SetFormat(pc::LineFormatFor(12, 0x03));  // 9600 bit/s, 8N1
  const uint64_t char_nanos = pc::kNanosPerSecond * 10 / 9600;
  clock_.Advance(pc::kNanosPerSecond);
  const std::vector<uint8_t> paste(64, 'x');
  ASSERT_EQ(write(fds_[1], paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
  pollfd p{line_->InputFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kHungMs), 1);
  g_earliest_wake = 0;
  pc::host::SetMachineWake(&RecordWake);
  // A receiver with room for one character at a time takes the FIFO's worth
  // that is due; only the take that finds nothing more due asks for a
  // wake-up, when the next load is due, not a few characters after the
  // first take.
  uint8_t b = 0;
  std::size_t taken = 0;
  while (line_->Receive(&b, 1) == 1) ++taken;
  pc::host::SetMachineWake(nullptr);
  EXPECT_EQ(taken, pc::host::kSavedUpInputCharacters);
  EXPECT_EQ(g_earliest_wake,
            clock_.MonotonicNanos() + (pc::host::kSavedUpInputCharacters - 1) * char_nanos);
}

TEST_F(SocketLineTest, APacedLineLeavesTheSpeedToItsUart) {
  LineOptions options;
  options.pace = true;
  Open(options);
  line_->SetFormat(pc::LineFormatFor(12, 0x03));
  const std::vector<uint8_t> paste = AllByteValues(1);
  ASSERT_EQ(write(fds_[1], paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
  EXPECT_EQ(ReceiveCount(*line_, paste.size()), paste);
}

TEST_F(SocketLineTest, PollerWakesForInputAndWritesPendingOutput) {
  Open();
  line_->WatchWithPoller();
  EXPECT_FALSE(pc::host::PollDescriptors(0));  // nothing to read, nothing to write
  ASSERT_EQ(write(fds_[1], "k", 1), 1);
  EXPECT_TRUE(pc::host::PollDescriptors(kHungMs));
  uint8_t b = 0;
  // The byte was read when poll reported it, before the UART asked.
  close(fds_[1]);
  fds_[1] = -1;
  ASSERT_EQ(line_->Receive(&b, 1), 1u);
  EXPECT_EQ(b, 'k');

  int again[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
  std::string error;
  auto second = pc::host::OpenFdLine(again[0], {}, error);
  ASSERT_NE(second, nullptr) << error;
  second->WatchWithPoller();
  ASSERT_EQ(second->Transmit(reinterpret_cast<const uint8_t*>("out"), 3), 3u);
  EXPECT_TRUE(second->OutputPending());
  pc::host::PollDescriptors(kHungMs);  // POLLOUT: written without a Service call
  EXPECT_FALSE(second->OutputPending());
  char buffer[8] = {};
  EXPECT_EQ(read(again[1], buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "out");
  second.reset();
  close(again[0]);
  close(again[1]);
}

TEST_F(SocketLineTest, NonBlockingWhileOpenAndFlagsGivenBack) {
  int original = fcntl(fds_[0], F_GETFL);
  ASSERT_FALSE(original & O_NONBLOCK);
  Open();
  EXPECT_TRUE(fcntl(fds_[0], F_GETFL) & O_NONBLOCK);
  ASSERT_EQ(line_->Transmit(reinterpret_cast<const uint8_t*>("before"), 6), 6u);
  EXPECT_TRUE(line_->FlushBlocking(pc::kNanosPerSecond));
  line_->Close();
  EXPECT_EQ(fcntl(fds_[0], F_GETFL), original);
  char buffer[8] = {};
  EXPECT_EQ(read(fds_[1], buffer, sizeof buffer), 6);
}

TEST_F(SocketLineTest, FlushBlockingWaitsForASlowReader) {
  Open();
  std::size_t accepted = FillUntilFull();
  EXPECT_FALSE(line_->FlushBlocking(20'000'000));  // nobody reads: times out
  std::size_t read_total = 0;
  std::thread reader([&] {
    uint8_t buffer[4096];
    while (read_total < accepted) {
      pollfd p{fds_[1], POLLIN, 0};
      if (poll(&p, 1, kHungMs) <= 0) break;
      ssize_t n = read(fds_[1], buffer, sizeof buffer);
      if (n > 0) read_total += static_cast<std::size_t>(n);
    }
  });
  EXPECT_TRUE(line_->FlushBlocking(60 * pc::kNanosPerSecond));
  reader.join();
  EXPECT_EQ(read_total, accepted);
}

// A pty pair: the slave is what a board hands the door as stdin/stdout.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    name = ptsname(master);
    slave = open(name.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  int master = -1;
  int slave = -1;
  std::string name;
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

std::vector<uint8_t> ReadMaster(int master, std::size_t count) {
  std::vector<uint8_t> got;
  uint8_t buffer[256];
  while (got.size() < count) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, kHungMs) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::SetMachineClock(&clock_);
    ASSERT_GE(pty_.slave, 0);
    ASSERT_EQ(tcgetattr(pty_.slave, &cooked_), 0);
    ASSERT_TRUE(cooked_.c_lflag & ICANON);  // a fresh pty starts cooked
  }
  pc::ManualClock clock_;
  Pty pty_;
  termios cooked_{};
};

TEST_F(PtyLineTest, StdioTerminalIsRawWhileOpenAndRestoredAfter) {
  std::string error;
  auto line = pc::host::OpenStdioLine(pty_.slave, pty_.slave, {}, error);
  ASSERT_NE(line, nullptr) << error;
  termios raw{};
  ASSERT_EQ(tcgetattr(pty_.slave, &raw), 0);
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL | ISTRIP));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

  // Ctrl-C, Ctrl-Q, Ctrl-S, CR and FF arrive as bytes; LF leaves as LF.
  const uint8_t keys[] = {0x03, 0x11, 0x13, '\r', 0xFF, 0x00};
  ASSERT_EQ(write(pty_.master, keys, sizeof keys), static_cast<ssize_t>(sizeof keys));
  EXPECT_EQ(ReceiveCount(*line, sizeof keys), std::vector<uint8_t>(keys, keys + sizeof keys));
  ASSERT_EQ(line->Transmit(reinterpret_cast<const uint8_t*>("a\nb"), 3), 3u);
  line->Service();
  EXPECT_EQ(ReadMaster(pty_.master, 3), (std::vector<uint8_t>{'a', '\n', 'b'}));
  EXPECT_TRUE(ReadMaster(pty_.master, 0).empty());  // nothing echoed

  line.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(pty_.slave, &after), 0);
  EXPECT_TRUE(SameModes(after, cooked_));
  EXPECT_FALSE(fcntl(pty_.slave, F_GETFL) & O_NONBLOCK);
}

TEST_F(PtyLineTest, SignalRestoreGivesTheTerminalBack) {
  std::string error;
  auto line = pc::host::OpenStdioLine(pty_.slave, pty_.slave, {}, error);
  ASSERT_NE(line, nullptr) << error;
  pc::host::RestoreLineTerminalsFromSignal();
  termios after{};
  ASSERT_EQ(tcgetattr(pty_.slave, &after), 0);
  EXPECT_TRUE(SameModes(after, cooked_));
  EXPECT_FALSE(fcntl(pty_.slave, F_GETFL) & O_NONBLOCK);
  // Closing the line afterwards changes nothing more.
  struct termios changed = after;
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(pty_.slave, TCSANOW, &changed), 0);
  line.reset();
  ASSERT_EQ(tcgetattr(pty_.slave, &after), 0);
  EXPECT_FALSE(after.c_lflag & ECHO);
}

TEST_F(PtyLineTest, ClosedTerminalDropsCarrier) {
  std::string error;
  auto line = pc::host::OpenStdioLine(pty_.slave, pty_.slave, {}, error);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(line->ModemInputs(), kCarrier);
  close(pty_.master);
  pty_.master = -1;
  uint8_t b;
  EXPECT_EQ(line->Receive(&b, 1), 0u);  // EIO: the terminal hung up
  EXPECT_EQ(line->ModemInputs(), 0);
}

TEST_F(PtyLineTest, TtyDeviceTakesFormatAndMovesBytes) {
  std::string error;
  pc::host::LineEndpoint tty;
  ASSERT_TRUE(pc::host::ParseLineEndpoint("tty:" + pty_.name, tty, error)) << error;
  auto line = pc::host::OpenLine(tty, {}, error);
  ASSERT_NE(line, nullptr) << error;
  // A pty has no modem lines: the carrier is up while the device is open.
  EXPECT_EQ(line->ModemInputs(), kCarrier);
  line->SetModemOutputs(true, true);

  line->SetFormat(pc::LineFormatFor(12, 0x03));  // 9600 8N1
  termios t{};
  ASSERT_EQ(tcgetattr(pty_.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  line->SetFormat(pc::LineFormatFor(7, 0x07));  // 16457 baud is nearest 19200; 2 stop bits
  ASSERT_EQ(tcgetattr(pty_.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_TRUE(t.c_cflag & CSTOPB);              // a pty keeps CS8 and no parity whatever is set
  line->SetFormat(pc::LineFormatFor(0, 0x03));  // divisor 0 divides by 65536: the slowest speed
  ASSERT_EQ(tcgetattr(pty_.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B50));

  const uint8_t in[] = {'\r', 0x00, 0xFF, 0x11};
  ASSERT_EQ(write(pty_.master, in, sizeof in), static_cast<ssize_t>(sizeof in));
  EXPECT_EQ(ReceiveCount(*line, sizeof in), std::vector<uint8_t>(in, in + sizeof in));
  ASSERT_EQ(line->Transmit(reinterpret_cast<const uint8_t*>("ok\n"), 3), 3u);
  line->Service();
  EXPECT_EQ(ReadMaster(pty_.master, 3), (std::vector<uint8_t>{'o', 'k', '\n'}));
}

TEST(TtyFormat, LineControlBecomesTheFrame) {
  struct Case {
    uint8_t line_control;
    tcflag_t expected;
  };
  const Case cases[] = {
      {0x03, CS8},                             // 8N1
      {0x00, CS5},                             // 5N1
      {0x1A, CS7 | PARENB},                    // 7E1
      {0x0A, CS7 | PARENB | PARODD},           // 7O1
      {0x07, CS8 | CSTOPB},                    // 8N2
      {0x3B, CS8 | PARENB | CMSPAR},           // 8S1: stick parity, space
      {0x2B, CS8 | PARENB | PARODD | CMSPAR},  // 8M1: stick parity, mark
      {0x83, CS8},                             // DLAB is no part of the frame
  };
  for (const Case& c : cases) {
    struct termios t {};
    t.c_cflag = CS6 | PARENB | PARODD | CSTOPB | CLOCAL | CREAD;
    pc::host::SetTtyFormat(t, pc::LineFormatFor(1, c.line_control));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CMSPAR), c.expected)
        << static_cast<int>(c.line_control);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  }
  struct termios t {};
  pc::host::SetTtyFormat(t, pc::LineFormatFor(96, 0x03));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
  pc::host::SetTtyFormat(t, pc::LineFormatFor(2, 0x03));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
}

// Reads from fd until its end of file (or a hung run's time passes); what
// came.
std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[256];
  for (int rounds = 0; rounds < kHungMs / 10; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
    pc::host::PollDescriptors(0);
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return got;
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  ADD_FAILURE() << "no end of file after " << got;
  return got;
}

TEST(TcpLine, ServesOneCallerAndTurnsAwayTheNext) {
  pc::ManualClock clock;
  pc::SetMachineClock(&clock);
  pc::host::TcpListener listener;
  std::string error;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0, error)) << error;
  const uint16_t port = listener.BoundPort();
  ASSERT_NE(port, 0);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto connect_to_port = [&address] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  };
  const int caller = connect_to_port();
  ASSERT_GE(caller, 0);
  const uint8_t hello[] = {'h', 0x00, 0xFF};
  ASSERT_EQ(write(caller, hello, sizeof hello), 3);
  auto line = listener.Accept({}, error);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(ReceiveCount(*line, 3), (std::vector<uint8_t>{'h', 0x00, 0xFF}));

  // A second caller, even one that talks first, gets one line and the end.
  const int second = connect_to_port();
  ASSERT_GE(second, 0);
  ASSERT_EQ(write(second, "\xff\xfd\x18", 3), 3);
  EXPECT_EQ(ReadToEnd(second), "This node is busy.\r\n");
  close(second);

  // The caller saw nothing of it.
  ASSERT_EQ(line->Transmit(reinterpret_cast<const uint8_t*>("ok"), 2), 2u);
  EXPECT_TRUE(line->FlushBlocking(60 * pc::kNanosPerSecond));
  char reply[16];
  EXPECT_EQ(read(caller, reply, sizeof reply), 2);
  EXPECT_EQ(std::string(reply, 2), "ok");
  EXPECT_TRUE(line->Connected());
  close(caller);
  uint8_t b;
  for (int i = 0; i < kHungMs / 10 && line->Connected(); ++i) {
    line->Receive(&b, 1);
    pollfd p{line->InputFd(), POLLIN, 0};
    poll(&p, 1, 10);
  }
  EXPECT_EQ(line->ModemInputs(), 0);

  // The listener goes with the line.
  line.reset();
  const int late = connect_to_port();
  EXPECT_LT(late, 0);
  if (late >= 0) close(late);
  pc::host::UnwatchAll();
}

// A bound address answers nobody until Listen, as a modem that has not
// answered takes no call; a signal stops the wait for a caller, one that came
// before the wait included.
TEST(TcpLine, AnswersOnlyOnceListeningAndStopsWaitingOnASignal) {
  pc::host::InstallSignalHandlers();
  pc::host::TcpListener listener;
  std::string error;
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0, error)) << error;
  ASSERT_NE(listener.BoundPort(), 0);
  EXPECT_EQ(listener.Address(), "127.0.0.1:" + std::to_string(listener.BoundPort()));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.BoundPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto connects = [&address] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  };
  EXPECT_FALSE(connects()) << "a caller was answered before Listen";
  ASSERT_TRUE(listener.Listen(error)) << error;
  EXPECT_TRUE(connects());  // waits in the backlog, unaccepted

  raise(SIGTERM);
  EXPECT_EQ(listener.Accept({}, error), nullptr);
  EXPECT_TRUE(listener.StoppedBySignal()) << error;
  EXPECT_EQ(pc::host::TakePendingSignal(), SIGTERM);
}

TEST(OpenLine, NoneGivesNoLineAndNoError) {
  std::string error = "stale";
  pc::host::LineEndpoint none;
  ASSERT_TRUE(pc::host::ParseLineEndpoint("none", none, error));
  EXPECT_EQ(pc::host::OpenLine(none, {}, error), nullptr);
  EXPECT_TRUE(error.empty());
  pc::host::LineEndpoint closed_fd;
  ASSERT_TRUE(pc::host::ParseLineEndpoint("fd:987", closed_fd, error));  // not an open descriptor
  EXPECT_EQ(pc::host::OpenLine(closed_fd, {}, error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
