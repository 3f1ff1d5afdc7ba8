/*
 * Turns the machine's text screen into UTF-8 lines and saves them to a file, replacing what it
 * held; attributes are dropped, so only characters survive.
 */
#include "pc/host/console/screen_dump.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <span>

#include "pc/host/cp437.h"
#include "pc/host/held_log.h"
#include "pc/host/machine_link.h"
#include "pc/host/terminal.h"

namespace pc::host {

std::string ScreenText() {
  ScreenView view;
  std::string text;
  if (!ReadMachineScreen(view) || view.cells.empty()) return text;
  const std::span<const uint8_t> video = view.cells;
  const int rows = view.rows;
  for (int row = 0; row < rows; ++row) {
    const std::size_t start = text.size();
    std::size_t kept = start;  // end of the row without its trailing blanks
    for (int column = 0; column < kScreenColumns; ++column) {
      AppendCp437AsUtf8(video[static_cast<std::size_t>(row * kScreenColumns + column) * 2], text);
      // A multi-byte glyph never ends in a space byte, so the last byte tells blanks apart; 00h
      // counts as one too. "AB" and 78 blanks keep 2 bytes.
      if (text.back() != ' ') kept = text.size();
    }
    text.resize(kept);
    text += '\n';
  }
  return text;
}

void WriteScreenDump(const std::string& path) {
  if (path.empty()) return;
  const std::string text = ScreenText();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogLine("cannot write the screen dump " + path + ": " + strerror(errno));
    return;
  }
  const bool written = WriteAll(fd, text.data(), text.size());
  // Closing comes first in the test, so the descriptor is released even after a failed write.
  if (close(fd) != 0 || !written) {
    LogLine("cannot write the screen dump " + path + ": " + strerror(errno));
  }
}

}  // namespace pc::host
