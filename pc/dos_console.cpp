#include "pc/dos_console.h"

#include <string>

#include "pc/host/console.h"

namespace pc::dos {

void WriteErrorLine(std::string_view cp437_text) {
  // Line breaks inside the text become separate log lines.
  std::string line;
  for (char c : cp437_text) {
    if (c == '\r') continue;
    if (c == '\n') {
      host::LogLine(line);
      line.clear();
      continue;
    }
    line.push_back(c);
  }
  host::LogLine(line);
}

}  // namespace pc::dos
