// The telnet filter: commands and negotiations stay out of the data, even
// when a read splits them.
#include "pc/host/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::host::TelnetFilter;

// Takes ints because FFh would not fit a signed char in a braced list, and appends one by one so
// that zero bytes are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Feeds the chunks in order through one filter.
std::string FilterChunks(const std::vector<std::string>& chunks) {
  // One filter for all the chunks: a command or a CR cut off at the end of one read is completed
  // by the next.
  TelnetFilter filter;
  std::string result;
  for (const std::string& chunk : chunks) {
    // Filtering only removes bytes, so room for the input is enough; n says how many are valid.
    std::vector<uint8_t> out(chunk.size());
    std::size_t n =
        filter.Filter(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), out.data());
    result.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return result;
}

struct FilterCase {
  const char* name;
  std::vector<std::string> chunks;
  std::string expected;
};

TEST(TelnetFilter, StripsCommandsAndFoldsLineEnds) {
  // FFh starts a command, FBh to FEh take one option byte, and FAh runs until FFh F0h. In the
  // split before the option, the second FFh is that option and starts nothing, so only z remains.
  // A CR passes at once, and just a NUL or LF directly after it is dropped.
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

TEST(TelnetFilter, EscapeDoublesFF) {
  // Three of the five bytes are FFh, so eight come out. With no CR in the data, line-end folding
  // cannot disturb the way back.
  const std::string data = Bytes({'a', 0xFF, 0x00, 0xFF, 0xFF});
  std::vector<uint8_t> out;
  TelnetFilter::Escape(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out);
  EXPECT_EQ(std::string(out.begin(), out.end()),
            Bytes({'a', 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  // What is escaped comes back unchanged through the filter.
  EXPECT_EQ(FilterChunks({std::string(out.begin(), out.end())}), data);
}

}  // namespace
