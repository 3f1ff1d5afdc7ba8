// UpperStr: the board compares names and keywords without regard to the case
// of a-z only; every other byte, accented letters included, stays as it is.
#pragma once

#include "pc/core/pstring.h"

using pc::Text255;

Text255 UpperStr(const Text255& text);
