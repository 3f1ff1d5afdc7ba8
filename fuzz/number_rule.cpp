// The board's number rule and the word splitter of the list files, on
// arbitrary text: ParseNumber and TextToNumber agree with an independent
// reading of the rule, NumberToText reads back to its value, and NextWord
// takes the line apart without losing or inventing a character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/door_utils.h"
#include "fuzz_support.h"
#include "packer/board_files.h"

namespace {

// The rule read a second way: digits collected first, the value formed in
// 128-bit arithmetic, the range decided at the end.
std::optional<int32_t> ReferenceNumber(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  text.remove_prefix(i);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = !text.empty() && text.front() == '$';
  if (hex) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const std::string_view digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (text.find_first_not_of(digits) != std::string_view::npos) return std::nullopt;
  // Leading zeros never change the value but may make the text long.
  std::size_t first = text.find_first_not_of('0');
  text = first == std::string_view::npos ? std::string_view("0") : text.substr(first);
  if (text.size() > 12) return std::nullopt;
  __int128 magnitude = 0;
  for (char c : text) {
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    magnitude = magnitude * (hex ? 16 : 10) + d;
  }
  if (hex) {
    if (magnitude > 0xFFFFFFFF) return std::nullopt;
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  __int128 value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

void CheckNumber(std::string_view text) {
  constexpr int32_t kUntouched = 0x5A5A5A5A;
  int32_t value = kUntouched;
  bool is_number = ParseNumber(text, value);
  std::optional<int32_t> expected = ReferenceNumber(text);
  QS_FUZZ_CHECK(is_number == expected.has_value());
  if (is_number) {
    QS_FUZZ_CHECK(value == *expected);
    QS_FUZZ_CHECK(TextToNumber(text) == value);
  } else {
    QS_FUZZ_CHECK(value == kUntouched);
    QS_FUZZ_CHECK(TextToNumber(text) == 0);
  }
}

void CheckNumberToText(int32_t value) {
  pc::Text255 text = NumberToText(value);
  int32_t back = 0;
  QS_FUZZ_CHECK(ParseNumber(text.view(), back));
  QS_FUZZ_CHECK(back == value);
  QS_FUZZ_CHECK(text.view() == std::to_string(value));
}

// The line is word, the spaces after it, and what is left; the word holds
// no space and what is left does not start with one.
void CheckNextWord(std::string_view bytes) {
  pc::Text255 line(bytes);
  const std::string before(line.view());
  pc::Text255 word = NextWord(line);
  QS_FUZZ_CHECK(word.view().find(' ') == std::string_view::npos);
  QS_FUZZ_CHECK(line.empty() || line[0] != ' ');
  std::string_view original = before;
  QS_FUZZ_CHECK(original.substr(0, word.size()) == word.view());
  std::string_view gap = original.substr(word.size(), original.size() - word.size() - line.size());
  QS_FUZZ_CHECK(gap.find_first_not_of(' ') == std::string_view::npos);
  QS_FUZZ_CHECK(original.substr(original.size() - line.size()) == line.view());
  QS_FUZZ_CHECK(word.empty() == (original.empty() || original[0] == ' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckNumber(text);
  if (size >= 4) {
    CheckNumberToText(static_cast<int32_t>(static_cast<uint32_t>(data[0]) | data[1] << 8 |
                                           data[2] << 16 | static_cast<uint32_t>(data[3]) << 24));
  }
  // Word by word, as the list readers take a line apart.
  pc::Text255 line(text);
  CheckNextWord(text);
  for (int words = 0; words < 8 && !line.empty(); ++words) {
    pc::Text255 word = NextWord(line);
    CheckNumber(word.view());
  }
  return 0;
}
