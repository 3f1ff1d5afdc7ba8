/*
 * Turns code page 437 text into UTF-8 and hands it to the host, either appended to a file named by
 * a DOS path or sent to the log.
 */
#include "pc/dos_console.h"

#include <cerrno>
#include <string>

#include "pc/dos.h"
#include "pc/host/console.h"
#include "pc/host/cp437.h"
#include "pc/host/host_fs.h"

namespace pc::dos {

uint16_t AppendLogLine(std::string_view dos_path, std::string_view cp437_text) {
  std::string host_path;
  if (uint16_t error = ResolvePath(dos_path, host_path)) return error;
  std::string bytes;
  for (char c : cp437_text) host::AppendCp437AsUtf8(static_cast<uint8_t>(c), bytes);
  bytes += '\n';
  // The text and its newline go down in one call; an unlisted error such as ENOSPC becomes
  // kDiskWriteError.
  switch (host::AppendWhole(host_path, bytes, 0640)) {
    case 0:
      return 0;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kAccessDenied;
    default:
      return kDiskWriteError;
  }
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
  // Passes on what follows the last line feed: "A\r\nB" logs A in the loop and B here, and empty
  // text still logs one empty line.
  host::LogLine(line);
}

}  // namespace pc::dos
