// DOS's standard error device, where the program writes the lines that end
// a run for the sysop's log. On the host it is standard error, one plain
// line each (the PC character set turned into UTF-8).
#pragma once

#include <string_view>

namespace pc::dos {

void WriteErrorLine(std::string_view cp437_text);

}  // namespace pc::dos
