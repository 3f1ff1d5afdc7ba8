/*
 * Turns program text from the PC character set into UTF-8 and hands it to the host, either
 * appended to a named file or logged line by line.
 */
#include "pc/dos/dos_console.h"

#include <string>

#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"
#include "pc/host/cp437.h"
#include "pc/host/fs/host_fs.h"
#include "pc/host/held_log.h"

namespace pc::dos {

uint16_t AppendLogLine(std::string_view dos_path, std::string_view cp437_text, bool& locked) {
  locked = false;
  std::string host_path;
  if (uint16_t error = ResolvePath(dos_path, host_path)) return error;
  std::string bytes;
  // The cast keeps characters from 80h up positive where char is signed.
  for (char c : cp437_text) host::AppendCp437AsUtf8(static_cast<uint8_t>(c), bytes);
  bytes += '\n';
  return DosError(host::AppendWhole(host_path, bytes, 0640, locked), Doing::kWrite);
}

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
  // The rest is logged even when empty: "A\nB" gives two lines, and "A\n" gives "A" and an empty
  // one.
  host::LogLine(line);
}

}  // namespace pc::dos
