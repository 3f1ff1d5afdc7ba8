// Turns the bytes a terminal sends into PC keys: characters as they are,
// function, cursor and Alt keys as scan codes. Sequences are those xterm
// sends, read generically (CSI 1;2P is Shift-F1, CSI 15;5~ is Ctrl-F5),
// extended by what the terminal's terminfo entry names. A lone ESC becomes
// ESC when nothing follows it within kLoneEscapeNanos.
//
// A key is a BIOS key word: scan code in the high byte, character in the low
// byte (0 for an extended key). Alt and a key arrives as ESC and the key;
// bytes 80h-FFh are never 8-bit meta keys. A terminal that sends UTF-8 has
// each character it sends decoded to its code page 437 byte; a character
// without one is typed as '?', and one without width of its own (a
// combining accent, a variation selector) is left out. A byte that is no
// part of well-formed UTF-8, and every byte from a terminal that sends
// another character set, is the CP437 character it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::host {

inline constexpr uint64_t kLoneEscapeNanos = 30'000'000;  // 30 ms

// Sets up the decoder for a terminal type (TERM; nullptr or unknown: the
// built-in xterm table only) that sends UTF-8 or not. Returns whether a
// terminfo entry was read.
bool StartKeyDecoder(const char* term, bool utf8_keys);

// Whether a terminal in the locale named by the first set of LC_ALL,
// LC_CTYPE and LANG sends UTF-8: a locale that names UTF-8, or none at all
// (unset, empty, "C" or "POSIX": the screen is drawn in UTF-8, so a terminal
// that shows it is a UTF-8 one). A locale of another character set, named
// or implied ("en_US" is ISO-8859-1), does not.
bool LocaleSendsUtf8(const char* locale);
// The same for this process's environment.
bool EnvironmentSendsUtf8();
// Feeds terminal bytes; each complete key goes to the machine's keyboard
// (pc/host/machine_link.h).
void FeedKeyBytes(const uint8_t* bytes, std::size_t count, uint64_t monotonic_nanos);
// Delivers a pending lone ESC once its wait has passed. Returns the
// monotonic time by which it must be called again, or 0 when nothing waits.
uint64_t KeyDecoderTick(uint64_t monotonic_nanos);
// Forgets what is pending (a sequence or character begun); the terminal's
// keys and character set stay as StartKeyDecoder set them.
void ResetKeyDecoder();

// The key word a PC keyboard gives for a character (code page 437; a
// control character is its Ctrl key), and for Alt and an ASCII character (0
// when a PC keyboard has no such key), for those who type without a
// terminal (the sysop's web view).
uint16_t CharacterKeyWord(uint8_t character);
uint16_t AltCharacterKeyWord(uint8_t character);

// Where decoded keys go: the machine's keyboard, or (nullptr restores that)
// another receiver, which is how tests collect them.
using KeySink = void (*)(uint16_t scan_and_char);
void SetKeySink(KeySink sink);

}  // namespace pc::host
