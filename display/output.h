// Everything the door shows the caller goes through here: sent to the
// caller's port (unless the caller is local), copied to the capture file
// while capture is on, and mirrored on the sysop's screen. Plain output is
// interpreted locally as ANSI; coded output carries colour codes ("@Xbf"),
// the "@CLS@" token and the in-band pause (Ctrl-A).
#pragma once

#include <cstdint>

#include "pc/core/pstring.h"

using pc::Text255;

void SendRemote(const Text255& text);
void WriteBoth(const Text255& text);
void WriteLine(const Text255& text);
void WriteCoded(const Text255& text);
void WriteLineCoded(const Text255& text);
void WriteDirect(const Text255& text);
void EraseChars(uint8_t count);
void HideCursor();
void ShowCursor();
void PlaceCursor(uint8_t col, uint8_t row);
