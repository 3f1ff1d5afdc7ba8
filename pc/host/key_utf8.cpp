#include "pc/host/key_utf8.h"

#include "pc/host/cp437.h"

namespace pc::host::keys {
namespace {

// Characters that take no room of their own: combining marks, zero-width
// spaces and joiners, variation selectors. A base letter typed with one
// stays itself.
bool ZeroWidth(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || c == 0x2060 || c == 0xFEFF ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

// The bytes gathered so far are no UTF-8 character: each is itself.
std::size_t Utf8Keys::Flush(uint8_t* typed) {
  const std::size_t count = count_;
  count_ = 0;
  for (std::size_t i = 0; i < count; ++i) typed[i] = bytes_[i];
  return count;
}

std::size_t Utf8Keys::Finish(uint8_t* typed) {
  static constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  char32_t c = bytes_[0] & (0xFF >> (length_ + 1));
  for (std::size_t i = 1; i < length_; ++i) c = (c << 6) | (bytes_[i] & 0x3F);
  // Overlong forms and surrogates are malformed.
  if (c < kSmallest[length_] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    return Flush(typed);
  }
  count_ = 0;
  if (ZeroWidth(c)) return 0;
  const uint8_t byte = Cp437UpperByteFor(c);
  typed[0] = byte != 0 ? byte : static_cast<uint8_t>('?');
  return 1;
}

std::size_t Utf8Keys::Feed(uint8_t c, uint8_t* typed) {
  std::size_t stored = 0;
  if (count_ > 0) {
    if ((c & 0xC0) == 0x80) {
      bytes_[count_++] = c;
      return count_ == length_ ? Finish(typed) : 0;
    }
    stored = Flush(typed);
  }
  const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
  if (length == 0) {
    typed[stored++] = c;  // ASCII, or a byte that starts no character
    return stored;
  }
  bytes_[0] = c;
  count_ = 1;
  length_ = length;
  return stored;
}

}  // namespace pc::host::keys
