// The local ANSI interpreter: plain output is fed through it one character
// at a time so the sysop's screen shows what an ANSI caller sees. It knows
// cursor positioning and moves, erase display and line, colours and
// attributes, save and restore cursor; everything else is drawn as text.
// Its state lives in DoorState and persists between calls, so a sequence
// may arrive split over several texts.
#pragma once

#include <cstdint>
#include <string_view>

void FeedAnsi(char c);
// The same as feeding each character in turn; runs of plain text go to the
// console in one write.
void FeedAnsiText(std::string_view text);
uint16_t NextAnsiParam();
