#include "pc/dos_console.h"

#include <string>

#include "pc/host/console.h"
#include "pc/host/cp437.h"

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
    host::AppendCp437AsUtf8(static_cast<uint8_t>(c), line);
  }
  host::LogLine(line);
}

}  // namespace pc::dos
