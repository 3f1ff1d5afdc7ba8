#include "pc/host/console/key_sequences.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/ascii.h"

namespace pc::host::keys {
namespace {

using ascii::kEsc;

// --- Ordinary keys: the US layout's scan code for each ASCII character ---

struct KeyRow {
  uint8_t first_scan;
  std::string_view plain;
  std::string_view shifted;
};
constexpr std::array<KeyRow, 4> kKeyRows = {{
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
}};
constexpr uint8_t kSpaceScan = 0x39;
constexpr uint8_t kBackspaceScan = 0x0E;
constexpr uint8_t kEnterScan = 0x1C;

// Scan code of the key that types a printable character; 0 for none.
uint8_t PrintableScan(uint8_t c) {
  if (c == ' ') return kSpaceScan;
  for (const KeyRow& row : kKeyRows) {
    std::size_t at = row.plain.find(static_cast<char>(c));
    if (at == std::string_view::npos) at = row.shifted.find(static_cast<char>(c));
    if (at != std::string_view::npos) return static_cast<uint8_t>(row.first_scan + at);
  }
  return 0;
}

}  // namespace

// The key a byte outside a sequence stands for.
uint16_t OrdinaryKey(uint8_t c) {
  switch (c) {
    case 0x00:
      return ExtendedKey(0x03);  // Ctrl-@ is Ctrl-2 on a PC: NUL, scan 03h
    case 0x08:
    case 0x7F:
      // Terminals send either for the Backspace key; the PC key is BS.
      return KeyWord(kBackspaceScan, 0x08);
    case 0x09:
      return KeyWord(kTabScan, 0x09);
    case 0x0A:
      return KeyWord(kEnterScan, 0x0A);  // Ctrl-Enter
    case 0x0D:
      return KeyWord(kEnterScan, 0x0D);
    case kEsc:
      return kEscapeKey;
    case 0x1C:
      return KeyWord(0x2B, c);  // Ctrl-Backslash
    case 0x1D:
      return KeyWord(0x1B, c);  // Ctrl-]
    case 0x1E:
      return KeyWord(0x07, c);  // Ctrl-^ (Ctrl-6)
    case 0x1F:
      return KeyWord(0x0C, c);  // Ctrl-_ (Ctrl-minus)
    default:
      break;
  }
  if (c < 0x20) return KeyWord(PrintableScan(static_cast<uint8_t>('a' + c - 1)), c);  // Ctrl-letter
  if (c < 0x7F) return KeyWord(PrintableScan(c), c);
  return KeyWord(0, c);  // a CP437 character, as typed with Alt and the keypad
}

// Alt and a character (ESC, then the character); 0 when a PC keyboard has
// no such key.
uint16_t AltKeyFor(uint8_t c) {
  switch (c) {
    case ' ':
      return KeyWord(kSpaceScan, ' ');
    case 0x08:
    case 0x7F:
      return ExtendedKey(kBackspaceScan);
    case 0x09:
      return ExtendedKey(0xA5);
    case 0x0D:
      return ExtendedKey(kEnterScan);
    default:
      break;
  }
  if (c < 0x21 || c > 0x7E) return 0;
  uint8_t scan = PrintableScan(c);
  // The digit row has Alt codes of its own: Alt-1..Alt-0 78h-81h, Alt-minus
  // 82h, Alt-equals 83h.
  if (scan >= 0x02 && scan <= 0x0D) return ExtendedKey(static_cast<uint8_t>(scan + 0x76));
  return ExtendedKey(scan);
}

namespace {

// --- Named keys with Shift, Ctrl and Alt forms ---

struct ModifiedScans {
  uint8_t plain, shift, ctrl, alt;
};
// Shift and a key of the cursor block gives the plain key's code.
constexpr std::array<ModifiedScans, 22> kNamedScans = {{
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x47, 0x47, 0x77, 0x97}, {0x48, 0x48, 0x8D, 0x98}, {0x49, 0x49, 0x84, 0x99},
    {0x4B, 0x4B, 0x73, 0x9B}, {0x4D, 0x4D, 0x74, 0x9D}, {0x4F, 0x4F, 0x75, 0x9F},
    {0x50, 0x50, 0x91, 0xA0}, {0x51, 0x51, 0x76, 0xA1}, {0x52, 0x52, 0x92, 0xA2},
    {0x53, 0x53, 0x93, 0xA3},
}};

unsigned ModifiersFromParameter(unsigned parameter) {
  return parameter >= 2 ? (parameter - 1) & 0x0F : 0;
}

}  // namespace

// A PC BIOS looks at Alt first, then Ctrl, then Shift.
uint16_t NamedKey(Named key, unsigned modifiers) {
  const ModifiedScans& scans = kNamedScans[static_cast<std::size_t>(key)];
  if (modifiers & (kAltBit | kMetaBit)) return ExtendedKey(scans.alt);
  if (modifiers & kCtrlBit) return ExtendedKey(scans.ctrl);
  if (modifiers & kShiftBit) return ExtendedKey(scans.shift);
  return ExtendedKey(scans.plain);
}

namespace {

// The Alt form of a named key; 0 when the key is not one.
uint16_t AltFormOf(uint16_t key) {
  if ((key & 0xFF) != 0) return 0;
  const uint8_t scan = static_cast<uint8_t>(key >> 8);
  for (const ModifiedScans& scans : kNamedScans) {
    if (scan == scans.plain || scan == scans.shift || scan == scans.ctrl || scan == scans.alt) {
      return ExtendedKey(scans.alt);
    }
  }
  return 0;
}

// --- Sequences ---

constexpr Parsed Wait() {
  return {Outcome::kWait, 0, 0};
}
constexpr Parsed Drop(std::size_t length) {
  return {Outcome::kDrop, length, 0};
}

// The key of a VT220-style number (CSI n ~): 0 for none.
uint16_t NumberedKey(unsigned number, unsigned modifiers) {
  switch (number) {
    case 1:
    case 7:  // rxvt
      return NamedKey(Named::kHome, modifiers);
    case 2:
      return NamedKey(Named::kInsert, modifiers);
    case 3:
      return NamedKey(Named::kDelete, modifiers);
    case 4:
    case 8:  // rxvt
      return NamedKey(Named::kEnd, modifiers);
    case 5:
      return NamedKey(Named::kPageUp, modifiers);
    case 6:
      return NamedKey(Named::kPageDown, modifiers);
    default:
      break;
  }
  // F1-F12 are 11-15, 17-21, 23, 24: the numbers 16 and 22 are skipped.
  if (number >= 11 && number <= 15) return NamedKey(FunctionKey(number - 10), modifiers);
  if (number >= 17 && number <= 21) return NamedKey(FunctionKey(number - 11), modifiers);
  if (number == 23 || number == 24) return NamedKey(FunctionKey(number - 12), modifiers);
  return 0;
}

// Cursor block and F1-F4 by their final byte (CSI and SS3 share them).
uint16_t LetterKey(uint8_t final_byte, unsigned modifiers) {
  switch (final_byte) {
    case 'A':
      return NamedKey(Named::kUp, modifiers);
    case 'B':
      return NamedKey(Named::kDown, modifiers);
    case 'C':
      return NamedKey(Named::kRight, modifiers);
    case 'D':
      return NamedKey(Named::kLeft, modifiers);
    case 'H':
      return NamedKey(Named::kHome, modifiers);
    case 'F':
      return NamedKey(Named::kEnd, modifiers);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return NamedKey(FunctionKey(final_byte - 'P' + 1), modifiers);
    default:
      return 0;
  }
}

// ESC [ ...: the bytes from b[2] on.
Parsed ParseCsi(const uint8_t* b, std::size_t n) {
  if (n < 3) return Wait();
  if (b[2] == '[') {  // the Linux console's F1-F5: CSI [ A .. CSI [ E
    if (n < 4) return Wait();
    if (b[3] >= 'A' && b[3] <= 'E') return KeyOf(4, NamedKey(FunctionKey(b[3] - 'A' + 1), 0));
    return Drop(IsFinalByte(b[3]) ? 4 : 3);
  }
  constexpr std::size_t kMaxParameters = 4;
  std::array<unsigned, kMaxParameters> parameters{};
  std::size_t parameter_count = 0;
  unsigned value = 0;
  bool digits = false;
  bool unusual = false;  // private markers, sub-parameters, intermediates
  std::size_t i = 2;
  uint8_t final_byte = 0;
  for (; i < n; ++i) {
    const uint8_t c = b[i];
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 65535u);
      digits = true;
    } else if (c == ';') {
      if (parameter_count < kMaxParameters) parameters[parameter_count] = value;
      ++parameter_count;
      value = 0;
    } else if (c >= 0x3A && c <= 0x3F) {
      unusual = true;
    } else if (c == '$' && digits && !unusual) {
      final_byte = c;  // rxvt's Shift form: CSI n $
      break;
    } else if (c >= 0x20 && c <= 0x2F) {
      unusual = true;
    } else if (IsFinalByte(c)) {
      final_byte = c;
      break;
    } else {
      // A control character or 8-bit byte breaks the sequence off; it is
      // read again as what it is.
      return Drop(i);
    }
  }
  if (i == n) return Wait();
  if (parameter_count < kMaxParameters) parameters[parameter_count] = value;
  ++parameter_count;
  const std::size_t length = i + 1;
  if (unusual || parameter_count > 2) return Drop(length);

  const unsigned first = parameters[0];
  const unsigned modifiers = parameter_count >= 2 ? ModifiersFromParameter(parameters[1]) : 0;
  switch (final_byte) {
    case '~':
      return KeyOf(length, NumberedKey(first, modifiers));
    case '$':  // rxvt: Shift
      return KeyOf(length, NumberedKey(first, modifiers | kShiftBit));
    case '^':  // rxvt: Ctrl
    case '@':  // rxvt: Ctrl and Shift
      return KeyOf(length, NumberedKey(first, modifiers | kCtrlBit));
    case 'Z':
      return KeyOf(length, ExtendedKey(kTabScan));  // Shift-Tab
    case 'a':                                       // rxvt's Shift-cursor keys
    case 'b':
    case 'c':
    case 'd':
      return KeyOf(length, LetterKey(static_cast<uint8_t>(final_byte - 'a' + 'A'), kShiftBit));
    default:
      // Keys put a modifier after a first parameter of 1 (CSI 1;5A); other
      // numbers there are reports such as a cursor position (CSI 12;40R).
      if (first > 1) return Drop(length);
      return KeyOf(length, LetterKey(final_byte, modifiers));
  }
}

// The application keypad's SS3 keys, as the keypad keys of a PC.
uint16_t KeypadKey(uint8_t final_byte) {
  static constexpr std::array<uint8_t, 10> kDigitScans = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                                          0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (final_byte >= 'p' && final_byte <= 'y') {
    const int digit = final_byte - 'p';
    return KeyWord(kDigitScans[digit], static_cast<uint8_t>('0' + digit));
  }
  switch (final_byte) {
    case 'M':
      return KeyWord(kEnterScan, 0x0D);
    case 'j':
      return KeyWord(0x37, '*');
    case 'k':
      return KeyWord(0x4E, '+');
    case 'm':
      return KeyWord(0x4A, '-');
    case 'n':
      return KeyWord(0x53, '.');
    case 'o':
      return KeyWord(0x35, '/');
    default:
      return 0;
  }
}

// ESC O [modifier] final.
Parsed ParseSs3(const uint8_t* b, std::size_t n) {
  unsigned value = 0;
  std::size_t i = 2;
  for (; i < n; ++i) {
    const uint8_t c = b[i];
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 65535u);
    } else if (IsFinalByte(c)) {
      break;
    } else {
      return Drop(i);
    }
  }
  if (i == n) return Wait();
  const uint8_t final_byte = b[i];
  const std::size_t length = i + 1;
  if (final_byte >= 'a' && final_byte <= 'd') {  // rxvt's Ctrl-cursor keys
    return KeyOf(length, LetterKey(static_cast<uint8_t>(final_byte - 'a' + 'A'), kCtrlBit));
  }
  if (const uint16_t keypad = KeypadKey(final_byte); keypad != 0) return KeyOf(length, keypad);
  return KeyOf(length, LetterKey(final_byte, ModifiersFromParameter(value)));
}

}  // namespace

Parsed ParseSequence(const uint8_t* b, std::size_t n, bool timed_out,
                     std::span<const SequenceKey> terminal_keys) {
  bool prefix_of_terminfo = false;
  std::size_t best_length = 0;
  uint16_t best_key = 0;
  for (const SequenceKey& entry : terminal_keys) {
    const std::size_t length = entry.bytes.size();
    if (n >= length && std::memcmp(b, entry.bytes.data(), length) == 0) {
      if (length > best_length) {
        best_length = length;
        best_key = entry.key;
      }
    } else if (n < length && std::memcmp(b, entry.bytes.data(), n) == 0) {
      prefix_of_terminfo = true;
    }
  }
  if (best_length != 0) return KeyOf(best_length, best_key);
  if (prefix_of_terminfo && !timed_out) return Wait();
  if (n < 2) return Wait();
  switch (b[1]) {
    case '[':
      return ParseCsi(b, n);
    case 'O':
      return ParseSs3(b, n);
    case kEsc: {
      // ESC and a whole sequence: Alt and that key. A third ESC cannot
      // start one here, so the first ESC is a key of its own.
      if (n >= 3 && b[2] == kEsc) return {Outcome::kNotSequence, 1, 0};
      const Parsed inner = ParseSequence(b + 1, n - 1, timed_out, terminal_keys);
      if (inner.outcome == Outcome::kWait) return Wait();
      if (inner.outcome == Outcome::kKey) {
        if (const uint16_t alt = AltFormOf(inner.key); alt != 0) {
          return {Outcome::kKey, inner.length + 1, alt};
        }
      }
      return {Outcome::kNotSequence, 1, 0};
    }
    default:
      return {Outcome::kNotSequence, 2, 0};
  }
}

// A lone ESC is ESC;
// ESC [ and ESC O are Alt and that character (tmux sends M-[ and M-O that
// way); a longer one is a broken sequence whose bytes were never typed, so
// it is dropped.
Parsed ResolveIncomplete(const uint8_t* b, std::size_t n) {
  if (n == 1 || b[1] == kEsc) return KeyOf(1, kEscapeKey);
  if (n == 2) return KeyOf(2, AltKeyFor(b[1]));
  return Drop(n);
}

}  // namespace pc::host::keys
