// The sysop's two-row status line at the top of the local screen: the
// caller's name and second text, security level, access group, upload and
// download totals, minutes left, the five flags and the free memory. It is
// written straight into the colour text page; the caller never sees it.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

// Parts: 1 everything, 2 name and second text, 3 minutes left and memory,
// 4 blank bar in the status colours, 5 the flags, 6 both rows cleared black.
void DrawStatusLine(uint8_t part);
void PutStatusText(uint8_t col, uint8_t row, const pc::Text255& text, uint8_t fore, uint8_t back);
pc::Text255 PadRight(const pc::Text255& text, uint8_t width);
pc::Text255 PadLeft(const pc::Text255& text, uint8_t width);
