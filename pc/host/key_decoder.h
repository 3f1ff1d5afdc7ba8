// Turns the bytes a terminal sends into PC keys: characters as they are,
// function, cursor and Alt keys as scan codes. Sequences are those xterm
// sends, read generically (CSI 1;2P is Shift-F1, CSI 15;5~ is Ctrl-F5),
// extended by what the terminal's terminfo entry names. A lone ESC becomes
// ESC when nothing follows it within kLoneEscapeNanos.
//
// A key is a BIOS key word: scan code in the high byte, character in the low
// byte (0 for an extended key). Bytes 80h-FFh are CP437 characters, never
// 8-bit meta keys; Alt and a key arrives as ESC and the key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::host {

inline constexpr uint64_t kLoneEscapeNanos = 30'000'000;  // 30 ms

// Sets up the decoder for a terminal type (TERM); nullptr or unknown: the
// built-in xterm table only. Returns whether a terminfo entry was read.
bool StartKeyDecoder(const char* term);
// Feeds terminal bytes; each complete key goes to bios::PushKey.
void FeedKeyBytes(const uint8_t* bytes, std::size_t count, uint64_t monotonic_nanos);
// Delivers a pending lone ESC once its wait has passed. Returns the
// monotonic time by which it must be called again, or 0 when nothing waits.
uint64_t KeyDecoderTick(uint64_t monotonic_nanos);
void ResetKeyDecoder();

// Where decoded keys go: bios::PushKey, or (nullptr restores that) another
// receiver, which is how tests collect them.
using KeySink = void (*)(uint16_t scan_and_char);
void SetKeySink(KeySink sink);

}  // namespace pc::host
