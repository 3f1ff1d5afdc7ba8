// The sysop's two-row status line at the top of the local screen: the
// caller's name and second text, security level, access group, upload and
// download totals, minutes left, the five flags and the free memory. It is
// written straight into the colour text page; the caller never sees it.
#pragma once

#include <cstdint>

#include "pc/core/pstring.h"

// What DrawStatusLine draws; any other value draws nothing.
enum class StatusLinePart : uint8_t {
  kWhole = 1,          // every field
  kName = 2,           // the name and the second caller text
  kTimeAndMemory = 3,  // minutes left (for a named caller) and the free memory
  kBlankBar = 4,       // both rows blank in the status colours
  kFlags = 5,          // the flags field
  kCleared = 6,        // both rows black on black
};
void DrawStatusLine(StatusLinePart part);
void PutStatusText(uint8_t col, uint8_t row, const pc::Text255& text, uint8_t fore, uint8_t back);
pc::Text255 PadRight(const pc::Text255& text, uint8_t width);
pc::Text255 PadLeft(const pc::Text255& text, uint8_t width);
