// How a terminal's bytes read as PC keys: the BIOS key word of each
// ordinary byte (the US layout's scan codes), of Alt and a character, and of
// the named keys (F1-F12, the cursor block) with Shift, Ctrl and Alt; and
// xterm-style sequences read generically (CSI params final, SS3 [modifier]
// final, the Linux console's CSI [ A..E, rxvt's CSI n $ / ^ / @), with the
// terminal's own sequences (its terminfo entry's) tried first. For the key
// decoder (key_decoder.h); nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pc::host::keys {

inline constexpr uint16_t kEscapeKey = 0x011B;
// Longer than any key sequence a terminal sends; a longer one is dropped.
inline constexpr std::size_t kMaxSequenceBytes = 32;
inline constexpr uint8_t kTabScan = 0x0F;

constexpr uint16_t ExtendedKey(uint8_t scan) {
  return static_cast<uint16_t>(scan << 8);
}
constexpr uint16_t KeyWord(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>((scan << 8) | character);
}

// The key a byte outside a sequence stands for.
uint16_t OrdinaryKey(uint8_t c);
// Alt and a character (ESC, then the character); 0 when a PC keyboard has
// no such key.
uint16_t AltKeyFor(uint8_t c);

enum class Named : uint8_t {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kHome,
  kUp,
  kPageUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPageDown,
  kInsert,
  kDelete,
};

// Modifier bits as xterm encodes them (parameter = 1 + bits).
inline constexpr unsigned kShiftBit = 1;
inline constexpr unsigned kAltBit = 2;
inline constexpr unsigned kCtrlBit = 4;
inline constexpr unsigned kMetaBit = 8;

// A named key with modifiers; a PC BIOS looks at Alt first, then Ctrl, then
// Shift.
uint16_t NamedKey(Named key, unsigned modifiers);
constexpr Named FunctionKey(int number) {
  return static_cast<Named>(number - 1);
}

// A sequence a terminal's terminfo entry names, and the key it is.
struct SequenceKey {
  std::string bytes;
  uint16_t key = 0;
};

enum class Outcome {
  kWait,         // could still become a key: wait for more bytes
  kKey,          // `length` bytes make `key`
  kDrop,         // `length` bytes make a sequence that is no key
  kNotSequence,  // ESC and a character that starts no sequence
};
struct Parsed {
  Outcome outcome = Outcome::kDrop;
  std::size_t length = 0;
  uint16_t key = 0;
};
constexpr Parsed KeyOf(std::size_t length, uint16_t key) {
  return key != 0 ? Parsed{Outcome::kKey, length, key} : Parsed{Outcome::kDrop, length, 0};
}

// b[0] is ESC; n bytes are there. The terminal's own sequences first (they
// override the built-in reading of the same bytes), then the generic forms;
// timed_out: nothing more is coming.
Parsed ParseSequence(const uint8_t* b, std::size_t n, bool timed_out,
                     std::span<const SequenceKey> terminal_keys);
// What an incomplete sequence is once nothing more came.
Parsed ResolveIncomplete(const uint8_t* b, std::size_t n);
// A byte that ends a sequence (40h-7Eh).
constexpr bool IsFinalByte(uint8_t c) {
  return c >= 0x40 && c <= 0x7E;
}

}  // namespace pc::host::keys
