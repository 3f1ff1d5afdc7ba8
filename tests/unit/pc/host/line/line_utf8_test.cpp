// A line that serves a UTF-8 terminal: code page 437 out as UTF-8 (checked
// against the C library's own code page, iconv's CP437), the caller's UTF-8
// in as code page 437 keys however it is split into reads, the probe's
// answers and verdicts, and a child's bytes passing untouched.
#include "pc/host/line/line_utf8.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/host/line/line.h"
#include "pc/host/line/line_backend.h"
#include "pc/host/poller.h"
#include "pc/serial/line_wiring.h"

namespace {

using pc::host::HostLine;
using pc::host::LineOptions;
using pc::host::LineUtf8;
using pc::host::LineUtf8Option;
using pc::host::Utf8Probe;
using Bytes = std::vector<uint8_t>;
using namespace std::string_view_literals;

constexpr int kHungMs = 60'000;

Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// One byte of code page 437 as the C library's iconv writes it in UTF-8.
Bytes IconvCp437(uint8_t byte) {
  iconv_t convert = iconv_open("UTF-8", "CP437");
  EXPECT_NE(convert, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  EXPECT_NE(iconv(convert, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1));
  iconv_close(convert);
  return Bytes(out, out_at);
}

TEST(LineUtf8Out, EveryUpperByteIsItsCharacterAndEveryOtherPassesAsItIs) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    uint8_t out[LineUtf8::kLongestCharacter];
    const std::size_t size = LineUtf8::Encode(byte, out);
    const Bytes expected = byte < 0x80 ? Bytes{byte} : IconvCp437(byte);
    EXPECT_EQ(Bytes(out, out + size), expected) << "byte " << b;
    // Typed back, it is the one key it was.
    LineUtf8 back(LineUtf8Option::kAlways);
    Bytes keys;
    back.Input(out, size, keys, 0);
    EXPECT_EQ(keys, Bytes{byte}) << "byte " << b;
    // On a telnet line nothing of it is ever an IAC to double.
    if (byte >= 0x80) {
      EXPECT_EQ(std::find(out, out + size, 0xFF), out + size) << "byte " << b;
    }
  }
}

// What the caller sends, fed whole and split at every point into two reads.
struct InCase {
  const char* what;
  std::string sent;
  std::string keys;
};

TEST(LineUtf8In, TheCallersUtf8IsOneKeyACharacterHoweverItIsRead) {
  const InCase cases[] = {
      {"accented letters", "caf\xC3\xA9 na\xC3\xAFve", "caf\x82 na\x8Bve"},
      {"blocks and lines", "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88\xE2\x95\x90",
       "\xB0\xB1\xB2\xDB\xCD"},
      {"no byte of its own", "\xE2\x82\xAC 5 \xF0\x9F\x98\x80", "? 5 ?"},
      {"a combining accent is left out", "e\xCC\x81!", "e!"},
      {"controls and a key's sequence", "\r\b\x1B[A\x7F", "\r\b\x1B[A\x7F"},
      {"a byte that starts nothing", "\x82\xFE", "\x82\xFE"},
      {"a character broken off",
       "\xC3"
       "A\xE2\x96"
       "B",
       "\xC3"
       "A\xE2\x96"
       "B"},
      {"overlong and surrogate forms", "\xC0\x80\xED\xA0\x80", "\xC0\x80\xED\xA0\x80"},
  };
  for (const InCase& c : cases) {
    for (std::size_t split = 0; split <= c.sent.size(); ++split) {
      LineUtf8 line(LineUtf8Option::kAlways);
      Bytes input;
      const Bytes sent = B(c.sent);
      line.Input(sent.data(), split, input, 0);
      line.Input(sent.data() + split, sent.size() - split, input, 0);
      EXPECT_EQ(input, B(c.keys)) << c.what << ", split at " << split;
    }
  }
}

TEST(LineUtf8In, ACharacterCutShortGivesItsBytesAsKeys) {
  LineUtf8 line(LineUtf8Option::kAlways);
  Bytes input;
  const Bytes begun = B("x\xE2\x96");
  line.Input(begun.data(), begun.size(), input, 1000);
  EXPECT_EQ(input, B("x"));
  // Its next byte may still come.
  EXPECT_EQ(line.CutShort(input, 1000 + pc::host::kCutShortNanos - 1),
            1000 + pc::host::kCutShortNanos);
  EXPECT_EQ(input, B("x"));
  EXPECT_EQ(line.CutShort(input, 1000 + pc::host::kCutShortNanos), 0u);
  EXPECT_EQ(input, B("x\xE2\x96"));
  EXPECT_EQ(line.CutShort(input, 1000 + 2 * pc::host::kCutShortNanos), 0u);
}

// What the terminal answers, and what the probe makes of it.
struct ProbeCase {
  const char* what;
  std::string answered;
  bool utf8;
  std::string erase;
  std::string keys;
};

TEST(Utf8ProbeTest, TheColumnSaysWhichTheTerminalIs) {
  const std::string restore = "\x1B[u\x1B[K";
  const ProbeCase cases[] = {
      {"UTF-8: the column unmoved", "\x1B[5;1R\x1B[5;1R", true, "", ""},
      {"UTF-8 that shows a mark", "\x1B[5;9R\x1B[5;10R", true, "\b \b", ""},
      {"two glyphs of three", "\x1B[5;1R\x1B[5;3R", false, "\b\b  \b\b", ""},
      {"code page 437: three glyphs", "\x1B[5;1R\x1B[5;4R", false, "\b\b\b   \b\b\b", ""},
      {"no answer", "", false, restore, ""},
      {"one answer", "\x1B[12;40R", false, restore, ""},
      {"the glyphs wrapped to the next row", "\x1B[5;79R\x1B[6;2R", false, restore, ""},
      {"keys typed around the answers", "x\x1B[A\x1B[5;1Ry\x1B[1\x1B[5;1Rz", true, "",
       "x\x1B[Ay\x1B[1z"},
      {"an answer cut short", "\x1B[5;1R\x1B[5;", false, restore, "\x1B[5;"},
      {"what follows both answers", "\x1B[2;3R\x1B[2;3R\x1B[2;3R", true, "", "\x1B[2;3R"},
  };
  for (const ProbeCase& c : cases) {
    for (const bool byte_by_byte : {false, true}) {
      Utf8Probe probe;
      Bytes keep;
      const Bytes answered = B(c.answered);
      if (byte_by_byte) {
        for (uint8_t byte : answered) probe.Feed(&byte, 1, keep);
      } else {
        probe.Feed(answered.data(), answered.size(), keep);
      }
      Bytes erase;
      EXPECT_EQ(probe.Finish(keep, erase), c.utf8) << c.what;
      EXPECT_EQ(erase, B(c.erase)) << c.what;
      EXPECT_EQ(keep, B(c.keys)) << c.what << (byte_by_byte ? ", byte by byte" : "");
    }
  }
}

Bytes ProbeBytes() {
  Bytes probe;
  Utf8Probe::Append(probe);
  return probe;
}

// A line on a socket pair, the test holding the caller's end.
class Utf8LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::SetMachineClock(&clock_);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    line_.reset();
    pc::host::UnwatchAll();
    close(fds_[0]);
    close(fds_[1]);
  }
  void Open(LineUtf8Option utf8, bool telnet = false) {
    LineOptions options;
    options.utf8 = utf8;
    options.telnet = telnet;
    std::string error;
    line_ = pc::host::OpenFdLine(fds_[0], options, error);
    ASSERT_NE(line_, nullptr) << error;
  }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the line has written to the caller so far.
  Bytes Sent() {
    line_->Service();
    Bytes got;
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = read(fds_[1], buffer, sizeof buffer)) > 0)
      got.insert(got.end(), buffer, buffer + n);
    return got;
  }
  // The keys the line hands the UART, until `count` have come.
  Bytes Keys(std::size_t count) {
    Bytes got;
    while (got.size() < count) {
      uint8_t buffer[64];
      const std::size_t n = line_->Receive(buffer, sizeof buffer);
      got.insert(got.end(), buffer, buffer + n);
      if (n == 0) {
        pollfd p{fds_[0], POLLIN, 0};
        if (poll(&p, 1, kHungMs) <= 0) break;
      }
    }
    return got;
  }
  void ExpectTheProgramsBytesAfter(const Bytes& erase);
  void Transmit(std::string_view cp437) {
    ASSERT_EQ(line_->Transmit(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size()),
              cp437.size());
  }

  pc::ManualClock clock_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<HostLine> line_;
};

TEST_F(Utf8LineTest, AUtf8TerminalIsFoundAndServedBothWays) {
  Open(LineUtf8Option::kAuto);
  // The terminal's answers, and a key typed (in UTF-8) before the door has
  // said anything.
  Send("\x1B[1;1R\xC3");
  Send("\xA9\x1B[1;1R");
  line_->ProbeTerminal();
  EXPECT_TRUE(line_->ServesUtf8());
  EXPECT_EQ(Sent(), ProbeBytes());  // nothing drawn, nothing to erase
  EXPECT_EQ(Keys(1), B("\x82"));

  Transmit("\xC9\xCD\xBB \xFE caf\x82\r\n");
  EXPECT_EQ(Sent(), B("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x96\xA0 caf\xC3\xA9\r\n"));
  Send("\xE2\x96\x91!");
  EXPECT_EQ(Keys(2), B("\xB0!"));
}

// After the probe and its erase, a terminal that is not UTF-8 gets the
// program's bytes as they are, and its own bytes reach the program so.
void Utf8LineTest::ExpectTheProgramsBytesAfter(const Bytes& erase) {
  EXPECT_FALSE(line_->ServesUtf8());
  Bytes expected = ProbeBytes();
  expected.insert(expected.end(), erase.begin(), erase.end());
  EXPECT_EQ(Sent(), expected);
  Transmit("\xC9\xCD\xBB\r\n");
  EXPECT_EQ(Sent(), B("\xC9\xCD\xBB\r\n"));
  Send("caf\xC3\xA9");
  EXPECT_EQ(Keys(5), B("caf\xC3\xA9"));
}

TEST_F(Utf8LineTest, ATerminalWhoseColumnMovesGetsTheProgramsBytes) {
  Open(LineUtf8Option::kAuto);
  Send("\x1B[3;7R\x1B[3;10R");
  line_->ProbeTerminal();
  ExpectTheProgramsBytesAfter(B("\b\b\b   \b\b\b"));
}

TEST_F(Utf8LineTest, ATerminalThatNeverAnswersGetsTheProgramsBytes) {
  Open(LineUtf8Option::kAuto);
  line_->ProbeTerminal(20'000'000);  // a short wait: no answer is ever coming
  ExpectTheProgramsBytesAfter(B("\x1B[u\x1B[K"));
}

TEST_F(Utf8LineTest, TheProbeComesAfterTheTelnetOfferAndItsAnswersThroughTheTelnetLayer) {
  Open(LineUtf8Option::kAuto, true);
  // The client's answers to the offer come first, then the terminal's.
  Send("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\x1B[2;1R"sv);
  Send("\xFF\xF1\x1B[2;1R");  // a NOP in between
  line_->ProbeTerminal();
  EXPECT_TRUE(line_->ServesUtf8());
  const Bytes sent = Sent();
  const Bytes probe = ProbeBytes();
  ASSERT_GE(sent.size(), probe.size());
  EXPECT_EQ(sent[0], 0xFF);  // the offer
  EXPECT_EQ(Bytes(sent.end() - static_cast<std::ptrdiff_t>(probe.size()), sent.end()), probe);
  Transmit("\xFF");
  EXPECT_EQ(Sent(), B("\xC2\xA0"));  // the no-break space, no IAC to double
}

TEST_F(Utf8LineTest, AChildsBytesPassUntouchedAndTheTranslationComesBack) {
  Open(LineUtf8Option::kAlways, true);
  Sent();  // the telnet offer
  line_->SetRelaying(true);
  const std::string all = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
  }();
  Transmit(all);
  std::string escaped = all;
  escaped.insert(escaped.size() - 1, "\xFF");  // 0FFh doubled, and nothing else
  EXPECT_EQ(Sent(), B(escaped));
  Send(escaped);
  Bytes got;
  while (got.size() < all.size()) {
    uint8_t buffer[512];
    const std::size_t n = line_->TakeInput(buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
    if (n == 0) {
      pollfd p{fds_[0], POLLIN, 0};
      ASSERT_GT(poll(&p, 1, kHungMs), 0);
    }
  }
  EXPECT_EQ(got, B(all));
  line_->SetRelaying(false);
  Transmit("\xB0");
  EXPECT_EQ(Sent(), B("\xE2\x96\x91"));
}

TEST_F(Utf8LineTest, ATranslatedCharacterIsOneCharacterTimeOfInput) {
  Open(LineUtf8Option::kAlways);
  line_->SetFormat(pc::LineFormatFor(12, 0x03));  // 9600 8N1
  const uint64_t char_nanos = pc::kNanosPerSecond * 10 / 9600;
  clock_.Advance(pc::kNanosPerSecond);
  // Forty characters of two and three bytes each.
  std::string paste;
  for (int i = 0; i < 20; ++i) paste += "\xC3\xA9\xE2\x96\x91";
  Send(paste);
  pollfd p{fds_[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kHungMs), 1);
  // A quiet line's FIFO's worth of characters, then one a character time:
  // counted in keys, not in the bytes that carried them.
  uint8_t buffer[64];
  std::size_t n = line_->Receive(buffer, sizeof buffer);
  ASSERT_EQ(n, pc::host::kSavedUpInputCharacters);
  EXPECT_EQ(Bytes(buffer, buffer + 2), B("\x82\xB0"));
  clock_.Advance(3 * char_nanos);
  EXPECT_EQ(line_->Receive(buffer, sizeof buffer), 3u);
}

TEST_F(Utf8LineTest, WithoutTheOptionNothingChanges) {
  Open(LineUtf8Option::kOff);
  line_->ProbeTerminal();
  EXPECT_FALSE(line_->ServesUtf8());
  EXPECT_EQ(Sent(), Bytes{});
  Transmit("\xC9\xCD\xBB");
  EXPECT_EQ(Sent(), B("\xC9\xCD\xBB"));
  Send("\xC3\xA9");
  EXPECT_EQ(Keys(2), B("\xC3\xA9"));
}

}  // namespace
