// Small helpers the whole door uses: whether a file exists, and numbers to
// and from text by the board's number rule.
//
// Number rule: leading spaces are skipped, an optional "+" or "-" follows,
// then either "$" and hexadecimal digits (at most 32 bits; the value is taken
// as a 32-bit pattern, so $FFFFFFFF is -1) or decimal digits whose value
// fits a signed 32-bit integer. Every remaining character must be such a
// digit; an empty text, a sign alone or "$" alone is no number.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/core/pstring.h"

// True when a file of exactly that name exists; a directory or a volume
// label does not count. No wildcards.
bool FileExists(const pc::Text255& name);

// Decimal text without leading zeros or spaces, "-" in front when negative.
pc::Text255 NumberToText(int32_t value);

// Whether text is a number by the rule above; its value in value if so
// (value is left alone otherwise).
bool ParseNumber(std::string_view text, int32_t& value);

// The value of text by the rule above; 0 when it is no number.
int32_t TextToNumber(std::string_view text);
