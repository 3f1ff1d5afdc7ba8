// The key decoder: terminal bytes to BIOS key words.
//
// Bytes that do not start with ESC are keys of their own. A byte string
// that starts with ESC is matched first against the sequences the terminal's
// terminfo entry names, then read generically as an xterm-style sequence:
// CSI params final, SS3 [modifier] final, the Linux console's CSI [ A..E, and
// rxvt's CSI n $ / ^ / @ forms. The xterm modifier parameter (1 + shift 1,
// alt 2, ctrl 4, meta 8) picks the PC key's Shift, Ctrl or Alt code. ESC
// followed by a character is Alt and that character; ESC followed by a
// whole sequence is Alt and that key (rxvt sends Alt-F1 that way).
#include "pc/host/console/key_decoder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "pc/host/console/cp437.h"
#include "pc/host/environment.h"
#include "pc/host/machine_link.h"

namespace pc::host {
namespace {

// The terminfo reader (libtinfo), loaded when a terminal's entry is first
// asked for: a door on a caller's line with no sysop's terminal never needs
// it, and loading it at every start would cost each door that time. Without
// it the built-in xterm-style table serves alone.
struct TerminfoLibrary {
  using Terminal = void;  // the library's TERMINAL, only passed back to it
  int (*setupterm)(const char* term, int fd, int* error) = nullptr;
  char* (*tigetstr)(const char* name) = nullptr;
  Terminal* (*set_curterm)(Terminal* terminal) = nullptr;
  int (*del_curterm)(Terminal* terminal) = nullptr;
  Terminal** cur_term = nullptr;  // the library's current terminal
};

const TerminfoLibrary* Terminfo() {
  static TerminfoLibrary library;
  static bool tried = false;
  static bool loaded = false;
  if (tried) return loaded ? &library : nullptr;
  tried = true;
  void* handle = nullptr;
  for (const char* name : {"libtinfo.so.6", "libtinfo.so", "libncursesw.so.6"}) {
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
  }
  if (handle == nullptr) return nullptr;
  library.setupterm = reinterpret_cast<decltype(library.setupterm)>(dlsym(handle, "setupterm"));
  library.tigetstr = reinterpret_cast<decltype(library.tigetstr)>(dlsym(handle, "tigetstr"));
  library.set_curterm =
      reinterpret_cast<decltype(library.set_curterm)>(dlsym(handle, "set_curterm"));
  library.del_curterm =
      reinterpret_cast<decltype(library.del_curterm)>(dlsym(handle, "del_curterm"));
  library.cur_term = static_cast<TerminfoLibrary::Terminal**>(dlsym(handle, "cur_term"));
  loaded = library.setupterm != nullptr && library.tigetstr != nullptr &&
           library.set_curterm != nullptr && library.del_curterm != nullptr &&
           library.cur_term != nullptr;
  return loaded ? &library : nullptr;
}

using ascii::kEsc;
constexpr uint16_t kEscapeKey = 0x011B;
// Longer than any key sequence a terminal sends; a longer one is dropped.
constexpr std::size_t kMaxSequenceBytes = 32;

constexpr uint16_t ExtendedKey(uint8_t scan) {
  return static_cast<uint16_t>(scan << 8);
}
constexpr uint16_t KeyWord(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>((scan << 8) | character);
}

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
constexpr uint8_t kTabScan = 0x0F;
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

// --- Named keys with Shift, Ctrl and Alt forms ---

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

// Modifier bits as xterm encodes them (parameter = 1 + bits).
constexpr unsigned kShiftBit = 1;
constexpr unsigned kAltBit = 2;
constexpr unsigned kCtrlBit = 4;
constexpr unsigned kMetaBit = 8;

unsigned ModifiersFromParameter(unsigned parameter) {
  return parameter >= 2 ? (parameter - 1) & 0x0F : 0;
}

// A PC BIOS looks at Alt first, then Ctrl, then Shift.
uint16_t NamedKey(Named key, unsigned modifiers) {
  const ModifiedScans& scans = kNamedScans[static_cast<std::size_t>(key)];
  if (modifiers & (kAltBit | kMetaBit)) return ExtendedKey(scans.alt);
  if (modifiers & kCtrlBit) return ExtendedKey(scans.ctrl);
  if (modifiers & kShiftBit) return ExtendedKey(scans.shift);
  return ExtendedKey(scans.plain);
}

Named FunctionKey(int number) {
  return static_cast<Named>(number - 1);
}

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
constexpr Parsed Wait() {
  return {Outcome::kWait, 0, 0};
}
constexpr Parsed KeyOf(std::size_t length, uint16_t key) {
  return key != 0 ? Parsed{Outcome::kKey, length, key} : Parsed{Outcome::kDrop, length, 0};
}
constexpr Parsed Drop(std::size_t length) {
  return {Outcome::kDrop, length, 0};
}

bool IsFinalByte(uint8_t c) {
  return c >= 0x40 && c <= 0x7E;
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

struct TerminfoKey {
  std::string bytes;
  uint16_t key = 0;
};

struct KeyDecoder {
  std::vector<TerminfoKey> terminfo_keys;
  // The terminal sends UTF-8: a character's bytes gather here until it is
  // whole (or turns out malformed).
  bool utf8 = false;
  std::array<uint8_t, 4> utf8_bytes{};
  std::size_t utf8_count = 0;
  std::size_t utf8_length = 0;
  std::array<uint8_t, kMaxSequenceBytes> pending{};
  std::size_t pending_count = 0;
  // A sequence outgrew `pending`: its remaining parameter bytes and its
  // final byte are discarded as they come.
  bool skipping = false;
  // When a pending ESC or an incomplete sequence stops waiting.
  uint64_t deadline_nanos = 0;
  KeySink sink = nullptr;
};

KeyDecoder& Decoder() {
  static KeyDecoder decoder;
  return decoder;
}

void Deliver(uint16_t key) {
  KeyDecoder& d = Decoder();
  if (d.sink != nullptr) {
    d.sink(key);
  } else {
    TypeKey(key);
  }
}

// b[0] is ESC. Terminfo sequences first (they override the built-in reading
// of the same bytes), then the generic forms.
Parsed ParseSequence(const uint8_t* b, std::size_t n, bool timed_out) {
  bool prefix_of_terminfo = false;
  std::size_t best_length = 0;
  uint16_t best_key = 0;
  for (const TerminfoKey& entry : Decoder().terminfo_keys) {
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
      const Parsed inner = ParseSequence(b + 1, n - 1, timed_out);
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

// What an incomplete sequence is once nothing more came: a lone ESC is ESC;
// ESC [ and ESC O are Alt and that character (tmux sends M-[ and M-O that
// way); a longer one is a broken sequence whose bytes were never typed, so
// it is dropped.
Parsed ResolveIncomplete(const uint8_t* b, std::size_t n) {
  if (n == 1 || b[1] == kEsc) return KeyOf(1, kEscapeKey);
  if (n == 2) return KeyOf(2, AltKeyFor(b[1]));
  return Drop(n);
}

void RemovePending(std::size_t length) {
  KeyDecoder& d = Decoder();
  length = std::min(length, d.pending_count);
  std::memmove(d.pending.data(), d.pending.data() + length, d.pending_count - length);
  d.pending_count -= length;
}

// Delivers every key `pending` holds; stops at an incomplete sequence
// unless its wait is over.
void DecodePending(bool timed_out) {
  KeyDecoder& d = Decoder();
  while (d.pending_count > 0) {
    const uint8_t* b = d.pending.data();
    if (b[0] != kEsc) {
      Deliver(OrdinaryKey(b[0]));
      RemovePending(1);
      continue;
    }
    Parsed parsed = ParseSequence(b, d.pending_count, timed_out);
    if (parsed.outcome == Outcome::kWait) {
      if (!timed_out) return;
      parsed = ResolveIncomplete(b, d.pending_count);
    }
    if (parsed.outcome == Outcome::kNotSequence) {
      // ESC and a character: Alt and it when the PC has that key;
      // otherwise ESC, and the character is read again as itself.
      const uint16_t alt = parsed.length == 2 ? AltKeyFor(b[1]) : 0;
      parsed = alt != 0 ? KeyOf(2, alt) : KeyOf(1, kEscapeKey);
    }
    if (parsed.outcome == Outcome::kKey) Deliver(parsed.key);
    RemovePending(std::max<std::size_t>(parsed.length, 1));
  }
}

// One byte of key input, outside UTF-8: sequences are gathered and read.
void FeedByte(uint8_t c) {
  KeyDecoder& d = Decoder();
  if (d.skipping) {
    if (c >= 0x20 && c <= 0x3F) return;
    d.skipping = false;
    if (IsFinalByte(c)) return;
  }
  if (d.pending_count == 0 && c != kEsc) {
    Deliver(OrdinaryKey(c));
    return;
  }
  d.pending[d.pending_count++] = c;
  DecodePending(false);
  if (d.pending_count == d.pending.size()) {
    d.pending_count = 0;
    d.skipping = true;
  }
}

// --- UTF-8 ---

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

// The bytes gathered so far are no UTF-8 character: each is itself.
void FlushUtf8Bytes() {
  KeyDecoder& d = Decoder();
  const std::size_t count = d.utf8_count;
  d.utf8_count = 0;
  for (std::size_t i = 0; i < count; ++i) FeedByte(d.utf8_bytes[i]);
}

void FinishUtf8Character() {
  KeyDecoder& d = Decoder();
  static constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  char32_t c = d.utf8_bytes[0] & (0xFF >> (d.utf8_length + 1));
  for (std::size_t i = 1; i < d.utf8_length; ++i) c = (c << 6) | (d.utf8_bytes[i] & 0x3F);
  // Overlong forms and surrogates are malformed.
  if (c < kSmallest[d.utf8_length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    FlushUtf8Bytes();
    return;
  }
  d.utf8_count = 0;
  if (ZeroWidth(c)) return;
  const uint8_t byte = Cp437UpperByteFor(c);
  FeedByte(byte != 0 ? byte : static_cast<uint8_t>('?'));
}

void FeedUtf8(uint8_t c) {
  KeyDecoder& d = Decoder();
  if (d.utf8_count > 0) {
    if ((c & 0xC0) == 0x80) {
      d.utf8_bytes[d.utf8_count++] = c;
      if (d.utf8_count == d.utf8_length) FinishUtf8Character();
      return;
    }
    FlushUtf8Bytes();
  }
  const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
  if (length == 0) {
    FeedByte(c);  // ASCII, or a byte that starts no character
    return;
  }
  d.utf8_bytes[0] = c;
  d.utf8_count = 1;
  d.utf8_length = length;
}

void Expire() {
  KeyDecoder& d = Decoder();
  // A character cut short comes before anything it was to follow.
  FlushUtf8Bytes();
  d.skipping = false;
  DecodePending(true);
}

bool Waiting() {
  const KeyDecoder& d = Decoder();
  return d.pending_count > 0 || d.skipping || d.utf8_count > 0;
}

// --- Terminfo ---

// How the entry numbers its shifted function keys. xterm's way: kf13-kf24
// Shift-F1..F12, kf25-kf36 Ctrl, kf49-kf60 Alt. The VT220's way (Linux
// console, rxvt): kf11-kf20 are what Shift-F1..F10 send (F11 and Shift-F1
// send the same bytes there).
void AddFunctionKeys(std::vector<std::pair<std::string, uint16_t>>& caps, bool vt220_numbering) {
  auto add_range = [&caps](int first_cap, int first_key, int count, unsigned modifiers) {
    for (int i = 0; i < count; ++i) {
      caps.emplace_back("kf" + std::to_string(first_cap + i),
                        NamedKey(FunctionKey(first_key + i), modifiers));
    }
  };
  add_range(1, 1, 10, 0);
  if (vt220_numbering) {
    add_range(11, 1, 10, kShiftBit);
    return;
  }
  add_range(11, 11, 2, 0);
  add_range(13, 1, 12, kShiftBit);
  add_range(25, 1, 12, kCtrlBit);
  add_range(49, 1, 12, kAltBit);
}

// A terminfo string capability, or empty.
std::string StringCapability(const TerminfoLibrary& library, const char* name) {
  char* value = library.tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

bool LoadTerminfo(const char* term, std::vector<TerminfoKey>& keys) {
  if (term == nullptr || *term == '\0') return false;
  const TerminfoLibrary* library = Terminfo();
  if (library == nullptr) return false;
  // setupterm wants a descriptor to look at; the console's own must not be
  // touched here.
  const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  TerminfoLibrary::Terminal* previous = *library->cur_term;
  int error = 0;
  if (library->setupterm(term, fd, &error) != 0) {  // 0 is curses' OK
    library->set_curterm(previous);
    close(fd);
    return false;
  }
  TerminfoLibrary::Terminal* ours = *library->cur_term;

  const std::string kf13 = StringCapability(*library, "kf13");
  const bool vt220_numbering = !kf13.empty() && kf13.find(';') == std::string::npos;
  std::vector<std::pair<std::string, uint16_t>> caps = {
      {"kpp", NamedKey(Named::kPageUp, 0)},   {"knp", NamedKey(Named::kPageDown, 0)},
      {"kcuu1", NamedKey(Named::kUp, 0)},     {"kcud1", NamedKey(Named::kDown, 0)},
      {"kcub1", NamedKey(Named::kLeft, 0)},   {"kcuf1", NamedKey(Named::kRight, 0)},
      {"khome", NamedKey(Named::kHome, 0)},   {"kend", NamedKey(Named::kEnd, 0)},
      {"kich1", NamedKey(Named::kInsert, 0)}, {"kdch1", NamedKey(Named::kDelete, 0)},
      {"kcbt", ExtendedKey(kTabScan)},
  };
  AddFunctionKeys(caps, vt220_numbering);
  for (const auto& [name, key] : caps) {
    std::string bytes = StringCapability(*library, name.c_str());
    // Single bytes (kbs is ^? or ^H) are ordinary keys already.
    if (bytes.size() < 2 || bytes.size() > kMaxSequenceBytes ||
        static_cast<uint8_t>(bytes[0]) != kEsc) {
      continue;
    }
    const bool known = std::any_of(keys.begin(), keys.end(),
                                   [&bytes](const TerminfoKey& k) { return k.bytes == bytes; });
    if (!known) keys.push_back({std::move(bytes), key});
  }

  library->set_curterm(previous);
  library->del_curterm(ours);
  close(fd);
  return true;
}

}  // namespace

bool StartKeyDecoder(const char* term, bool utf8_keys) {
  ResetKeyDecoder();
  Decoder().utf8 = utf8_keys;
  Decoder().terminfo_keys.clear();
  return LoadTerminfo(term, Decoder().terminfo_keys);
}

bool LocaleSendsUtf8(const char* locale) {
  if (locale == nullptr || *locale == '\0') return true;
  std::string name = locale;
  if (name == "C" || name == "POSIX") return true;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The character set follows the '.', up to a modifier ('@euro').
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  const std::string charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  return charset == "utf-8" || charset == "utf8";
}

bool EnvironmentSendsUtf8() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = EnvironmentValue(variable);
    if (value != nullptr && *value != '\0') return LocaleSendsUtf8(value);
  }
  return LocaleSendsUtf8(nullptr);
}

void FeedKeyBytes(const uint8_t* bytes, std::size_t count, uint64_t monotonic_nanos) {
  KeyDecoder& d = Decoder();
  // What waited from an earlier read and saw its wait pass is settled
  // before the new bytes are read.
  if (Waiting() && monotonic_nanos >= d.deadline_nanos) Expire();
  for (std::size_t i = 0; i < count; ++i) {
    if (d.utf8) {
      FeedUtf8(bytes[i]);
    } else {
      FeedByte(bytes[i]);
    }
  }
  if (Waiting()) d.deadline_nanos = monotonic_nanos + kLoneEscapeNanos;
}

uint64_t KeyDecoderTick(uint64_t monotonic_nanos) {
  KeyDecoder& d = Decoder();
  if (!Waiting()) return 0;
  if (monotonic_nanos < d.deadline_nanos) return d.deadline_nanos;
  Expire();
  return 0;
}

void ResetKeyDecoder() {
  KeyDecoder& d = Decoder();
  KeyDecoder fresh;
  fresh.sink = d.sink;
  fresh.utf8 = d.utf8;
  fresh.terminfo_keys = std::move(d.terminfo_keys);
  d = std::move(fresh);
}

void SetKeySink(KeySink sink) {
  Decoder().sink = sink;
}

uint16_t CharacterKeyWord(uint8_t character) {
  return OrdinaryKey(character);
}

uint16_t AltCharacterKeyWord(uint8_t character) {
  return AltKeyFor(character);
}

}  // namespace pc::host
