// A terminal that sends UTF-8: each character's bytes gather until it is
// whole, then it is typed as its code page 437 byte ('?' for a character
// without one; one without width of its own, a combining accent or a
// variation selector, is left out). A byte that is no part of well-formed
// UTF-8 is the CP437 character it is. For the key decoder (key_decoder.h),
// which reads what comes out as it reads a terminal's bytes otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc::host::keys {

class Utf8Keys {
 public:
  using Emit = void (*)(uint8_t byte);

  // One byte from the terminal; what it completes goes to emit.
  void Feed(uint8_t c, Emit emit);
  // A character cut short: its bytes go to emit as themselves.
  void Flush(Emit emit);
  bool Pending() const { return count_ > 0; }

 private:
  void Finish(Emit emit);

  std::array<uint8_t, 4> bytes_{};
  std::size_t count_ = 0;
  std::size_t length_ = 0;  // of the character begun
};

}  // namespace pc::host::keys
