// The telnet server: commands and negotiations stay out of the data, even
// when a read splits them; the door offers its options and refuses the
// rest without ever looping.
#include "pc/host/line/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using pc::host::TelnetServer;

// Takes ints so that character literals, the telnet constants and values such as 0xFF can share
// one list. The length is carried by the string, so a 0x00 in the middle stays a byte like the
// others instead of ending the text.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Feeds the chunks in order through one server; the answers it gave go to
// replies.
std::string FilterChunks(TelnetServer& server, const std::vector<std::string>& chunks,
                         std::string* replies = nullptr) {
  std::string result;
  for (const std::string& chunk : chunks) {
    // Filter is told no capacity for its output, so this sizing relies on a chunk never yielding
    // more data bytes than it holds.
    std::vector<uint8_t> out(chunk.size());
    std::vector<uint8_t> answers;
    std::size_t n = server.Filter(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(),
                                  out.data(), answers);
    // Only the first n bytes are data. Whatever lies behind them in the buffer, such as its zero
    // fill, would otherwise be compared as NULs.
    result.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    if (replies != nullptr) replies->append(answers.begin(), answers.end());
  }
  return result;
}
// A new server for each call keeps a half-read command or a pending CR from reaching the next
// case, while the chunks of one call still share that state.
std::string FilterChunks(const std::vector<std::string>& chunks) {
  TelnetServer server;
  return FilterChunks(server, chunks);
}

struct FilterCase {
  const char* name;
  std::vector<std::string> chunks;
  std::string expected;
};

TEST(TelnetServer, StripsCommandsAndFoldsLineEnds) {
  // Each chunk stands for one read. In the split before the option, the second read starts with
  // 0xFF, which is taken as the option's number and not as a new IAC, so only "z" is left. In
  // "\rx\r\r\n" the first two CRs stand alone and the third swallows its LF, giving "\rx\r\r".
  const std::vector<FilterCase> cases = {
      {"plain data passes", {"Hello\x01\x7f"}, "Hello\x01\x7f"},
      {"IAC IAC is one FF", {Bytes({'a', 0xFF, 0xFF, 'b'})}, Bytes({'a', 0xFF, 'b'})},
      {"IAC IAC split", {Bytes({'a', 0xFF}), Bytes({0xFF, 'b'})}, Bytes({'a', 0xFF, 'b'})},
      {"negotiations dropped",
       {Bytes({0xFF, 0xFB, 0x01, 'x', 0xFF, 0xFD, 0x03, 0xFF, 0xFC, 0x18, 0xFF, 0xFE, 0x1F, 'y'})},
       "xy"},
      {"negotiation split after IAC", {Bytes({'x', 0xFF}), Bytes({0xFD, 0x01, 'y'})}, "xy"},
      {"negotiation split before option", {Bytes({0xFF, 0xFB}), Bytes({0xFF, 'z'})}, "z"},
      {"subnegotiation dropped",
       {Bytes({'a', 0xFF, 0xFA, 0x18, 0x00, 'V', 'T', 0xFF, 0xF0, 'b'})},
       "ab"},
      {"subnegotiation with IAC IAC inside and split",
       {Bytes({0xFF, 0xFA, 0x1F, 0xFF}), Bytes({0xFF, 0x50, 0xFF}), Bytes({0xF0, 'c'})},
       "c"},
      {"two-byte commands dropped", {Bytes({'a', 0xFF, 0xF1, 'b', 0xFF, 0xF6, 'c'})}, "abc"},
      {"CR NUL is CR", {Bytes({'a', '\r', 0x00, 'b'})}, "a\rb"},
      {"CR LF is CR", {"a\r\nb"}, "a\rb"},
      {"lone CR at the end, LF in the next read", {"a\r", "\nb"}, "a\rb"},
      {"lone CR at the end, NUL in the next read", {"a\r", Bytes({0x00, 'b'})}, "a\rb"},
      {"CR followed by data keeps the data", {"\rx\r\r\n"}, "\rx\r\r"},
      {"NUL and LF elsewhere are data", {Bytes({0x00, '\n', 'a'})}, Bytes({0x00, '\n', 'a'})},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(FilterChunks(c.chunks), c.expected) << c.name;
  }
}

TEST(TelnetServer, EscapeDoublesFF) {
  // Five bytes with three FFs become eight. The data has no CR on purpose: the filter drops a NUL
  // or LF that follows one, so such data would not survive the way back.
  const std::string data = Bytes({'a', 0xFF, 0x00, 0xFF, 0xFF});
  std::vector<uint8_t> out;
  TelnetServer::Escape(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out);
  EXPECT_EQ(std::string(out.begin(), out.end()),
            Bytes({'a', 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  // What is escaped comes back unchanged through the filter.
  EXPECT_EQ(FilterChunks({std::string(out.begin(), out.end())}), data);
}

constexpr int kIac = 0xFF, kWill = 0xFB, kWont = 0xFC, kDo = 0xFD, kDont = 0xFE;
constexpr int kBinary = 0, kEcho = 1, kSga = 3, kTerminalType = 24, kNaws = 31, kLinemode = 34;

std::string Offered() {
  TelnetServer server;
  std::vector<uint8_t> offer;
  server.Offer(offer);
  return std::string(offer.begin(), offer.end());
}

TEST(TelnetServer, OffersEchoSuppressGoAheadAndBinaryBothWays) {
  EXPECT_EQ(Offered(), Bytes({kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kWill, kBinary, kIac,
                              kDo, kBinary}));
  // The client's agreement turns them on and is not answered again.
  TelnetServer server;
  std::vector<uint8_t> offer;
  // The offer has to come before the client's bytes: a DO then counts as the answer to it and
  // draws no reply, whereas a DO for an option that is off draws a WILL.
  server.Offer(offer);
  std::string replies;
  // The first read ends between DO and its option. That option is binary, number 0, so the next
  // read's leading zero must complete the request and not come out as a NUL of data.
  EXPECT_EQ(FilterChunks(server,
                         {Bytes({kIac, kDo, kEcho, kIac, kDo, kSga, 'a', kIac, kDo}),
                          Bytes({kBinary, kIac, kWill, kBinary})},
                         &replies),
            "a");
  EXPECT_EQ(replies, "");
  // A client's DO settles the door's own side of an option and its WILL settles the client's side;
  // binary is agreed separately for each direction.
  EXPECT_TRUE(server.OursOn(kEcho));
  EXPECT_TRUE(server.OursOn(kSga));
  EXPECT_TRUE(server.OursOn(kBinary));
  EXPECT_TRUE(server.TheirsOn(kBinary));
  // Offering again (a board that negotiated before us) asks nothing more.
  offer.clear();
  server.Offer(offer);
  EXPECT_TRUE(offer.empty());
}

struct NegotiationCase {
  const char* name;
  std::vector<std::string> chunks;  // what the client sends after the offer
  std::string replies;              // what the door answers
};

TEST(TelnetServer, RefusesOtherOptionsAndNeverLoops) {
  // Worked through for the option asked for again: the first DO accepts the offer silently, DONT
  // turns it off and gets WONT, the next DO gets WILL, and the last DO changes nothing and gets no
  // answer.
  const std::vector<NegotiationCase> cases = {
      {"options the client offers are refused",
       {Bytes({kIac, kWill, kTerminalType, kIac, kWill, kNaws})},
       Bytes({kIac, kDont, kTerminalType, kIac, kDont, kNaws})},
      {"options the client asks of the door are refused",
       {Bytes({kIac, kDo, kLinemode, kIac, kDo, kTerminalType})},
       Bytes({kIac, kWont, kLinemode, kIac, kWont, kTerminalType})},
      {"the client's acknowledgement of a refusal is not answered",
       {Bytes({kIac, kWill, kNaws}), Bytes({kIac, kWont, kNaws, kIac, kWont, kNaws})},
       Bytes({kIac, kDont, kNaws})},
      {"the client may not echo back what the door sends",
       {Bytes({kIac, kWill, kEcho})},
       Bytes({kIac, kDont, kEcho})},
      {"the client suppressing its go-aheads is welcome",
       {Bytes({kIac, kWill, kSga, kIac, kWill, kSga})},
       Bytes({kIac, kDo, kSga})},
      {"a request split across reads",
       {Bytes({kIac}), Bytes({kDo}), Bytes({kTerminalType})},
       Bytes({kIac, kWont, kTerminalType})},
      {"refusing the door's offer turns the option off without an answer",
       {Bytes({kIac, kDont, kEcho, kIac, kDont, kEcho})},
       ""},
      {"an option agreed and then turned off is acknowledged once",
       {Bytes({kIac, kDo, kEcho}), Bytes({kIac, kDont, kEcho, kIac, kDont, kEcho})},
       Bytes({kIac, kWont, kEcho})},
      {"an option turned off and asked for again is agreed again",
       {Bytes({kIac, kDo, kSga, kIac, kDont, kSga, kIac, kDo, kSga, kIac, kDo, kSga})},
       Bytes({kIac, kWont, kSga, kIac, kWill, kSga})},
      {"a subnegotiation is no request",
       {Bytes({kIac, 0xFA, kTerminalType, kIac, kDo, 0x00, kIac, 0xF0})},
       ""},
  };
  for (const NegotiationCase& c : cases) {
    TelnetServer server;
    std::vector<uint8_t> offer;
    // The offer goes to its own vector, so the expected replies leave it out, but it still decides
    // them: without a pending offer, a DONT or DO would meet a different state.
    server.Offer(offer);
    std::string replies;
    // The chunks hold commands only, so a byte of data here would mean that part of a negotiation
    // leaked through.
    EXPECT_EQ(FilterChunks(server, c.chunks, &replies), "") << c.name;
    EXPECT_EQ(replies, c.replies) << c.name;
  }
}

TEST(TelnetServer, TwoServersTalkingToEachOtherFallSilent) {
  // Whatever a peer repeats, every answer is a change of state, and states
  // only settle: two such servers wired together stop after a few rounds.
  TelnetServer a;
  TelnetServer b;
  std::vector<uint8_t> to_b;
  std::vector<uint8_t> to_a;
  a.Offer(to_b);
  b.Offer(to_a);
  int rounds = 0;
  // The limit turns an endless exchange into a failed test instead of a hang. By the rules tested
  // above, the first round answers each offer with DONT echo and DO suppress go-ahead, and the
  // second takes those in silently, so two rounds are enough.
  while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
    std::vector<uint8_t> out(std::max(to_a.size(), to_b.size()));
    // Answers are gathered apart and moved over only after both servers have read, so the messages
    // of a round cross each other and no vector grows while it is being read.
    std::vector<uint8_t> next_to_a;
    std::vector<uint8_t> next_to_b;
    EXPECT_EQ(b.Filter(to_b.data(), to_b.size(), out.data(), next_to_a), 0u);
    EXPECT_EQ(a.Filter(to_a.data(), to_a.size(), out.data(), next_to_b), 0u);
    to_a = std::move(next_to_a);
    to_b = std::move(next_to_b);
    ++rounds;
  }
  EXPECT_LT(rounds, 10);
  // Neither lets the other echo; both send binary and no go-aheads.
  EXPECT_FALSE(a.OursOn(kEcho));
  EXPECT_FALSE(a.TheirsOn(kEcho));
  // What one end calls ours the other calls theirs, so b's own binary side has to agree with a's
  // view of its peer.
  EXPECT_TRUE(a.OursOn(kBinary) && a.TheirsOn(kBinary) && b.OursOn(kBinary));
  EXPECT_TRUE(a.OursOn(kSga) && a.TheirsOn(kSga));
}

}  // namespace
