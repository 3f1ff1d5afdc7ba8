// The PC's character set (code page 437) as Unicode: what each byte of text
// video memory looks like, control bytes 00h-1Fh included (they are glyphs
// on the screen, not controls).
#pragma once

#include <cstdint>
#include <string>

namespace pc::host {

// The Unicode code point that shows the glyph of a video memory byte. Byte 00h
// shows blank, as on the PC, and so maps to a space.
char32_t Cp437ToUnicode(uint8_t byte);

// The byte 80h-FFh whose glyph is the code point, or 0 when none is (ASCII
// and the glyphs of the control bytes are not looked for: typed, those are
// characters or keys of their own).
uint8_t Cp437UpperByteFor(char32_t code_point);

// Appends the glyph of a video memory byte to out as UTF-8.
void AppendCp437AsUtf8(uint8_t byte, std::string& out);

// Appends a code point as UTF-8 (code points above 10FFFFh are not encoded).
void AppendUtf8(char32_t code_point, std::string& out);

}  // namespace pc::host
