// A terminal that sends UTF-8: each character's bytes gather until it is
// whole, then it is typed as its code page 437 byte ('?' for a character
// without one; one without width of its own, a combining accent or a
// variation selector, is left out). A byte that is no part of well-formed
// UTF-8 is the CP437 character it is. For the sysop's key decoder
// (console/key_decoder.h), which reads what comes out as it reads a
// terminal's bytes otherwise, and for a caller's line that translates
// (line/line_utf8.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc::host::keys {

class Utf8Keys {
 public:
  // The most one byte can complete: a character of four bytes cut short,
  // given back byte by byte.
  static constexpr std::size_t kMostTyped = 4;

  // One byte from the terminal; what it completes goes to typed (room for
  // kMostTyped). Returns how many bytes it stored there.
  std::size_t Feed(uint8_t c, uint8_t* typed);
  // A character cut short: its bytes go to typed as themselves.
  std::size_t Flush(uint8_t* typed);
  bool Pending() const { return count_ > 0; }

 private:
  std::size_t Finish(uint8_t* typed);

  std::array<uint8_t, 4> bytes_{};
  std::size_t count_ = 0;
  std::size_t length_ = 0;  // of the character begun
};

}  // namespace pc::host::keys
