/*
 * Asks DOS for a file's attributes, and converts between 32-bit integers and text without library
 * conversions. Both directions do their arithmetic on unsigned magnitudes, so the most negative
 * value needs no special case. TextToNumber rests on ParseNumber, which stores a result only after
 * the whole text has passed.
 */
#include "door/door_utils.h"

#include <string_view>

#include "pc/dos/dos.h"

bool FileExists(const pc::Text255& name) {
  uint8_t attributes = 0;
  if (pc::dos::GetFileAttr(name.view(), attributes) != 0) return false;
  return (attributes & (pc::dos::kAttrDirectory | pc::dos::kAttrVolumeId)) == 0;
}

pc::Text255 NumberToText(int32_t value) {
  // Work on the magnitude as unsigned so the most negative value has one.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Ten digits are the most a magnitude needs (2147483648); the sign goes straight into the text.
  char digits[11];
  std::size_t count = 0;
  // Digits come out lowest first, and the body runs once even for 0, giving "0".
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  pc::Text255 text;
  if (value < 0) text.push_back('-');
  while (count > 0) text.push_back(digits[--count]);
  return text;
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseNumber(std::string_view text, int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) return false;
    uint64_t pattern = 0;
    for (; i < text.size(); ++i) {
      int digit = HexDigitValue(text[i]);
      if (digit < 0) return false;
      pattern = pattern * 16 + static_cast<uint64_t>(digit);
      // Checked after each digit, so the 64-bit pattern cannot wrap, however long the text;
      // leading zeros do no harm.
      if (pattern > 0xFFFFFFFFu) return false;
    }
    uint32_t bits = static_cast<uint32_t>(pattern);
    // Negation is modulo 2^32: -$1 becomes FFFFFFFFh, which is -1.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (i == text.size()) return false;
  // The magnitude may reach 2^31 only for a negative value.
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude > limit) return false;
  }
  value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(magnitude))
                   : static_cast<int32_t>(magnitude);
  return true;
}

int32_t TextToNumber(std::string_view text) {
  int32_t value = 0;
  // A result of 0 may also mean bad text; a caller that must tell them apart uses ParseNumber.
  return ParseNumber(text, value) ? value : 0;
}
