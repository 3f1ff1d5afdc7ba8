// The stdio line: the caller on standard input and output, as a board
// running the door on the caller's pty (or a pipe pair) hands it over. A
// terminal there is put in raw mode, so every byte the caller sends arrives
// and every byte the program sends leaves unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pc/host/line.h"

namespace pc::host {

bool CheckInheritedDescriptor(int fd, std::string& error) {
  if (fcntl(fd, F_GETFL) != -1) return true;
  error = "descriptor " + std::to_string(fd) + " is not open";
  return false;
}

bool StdioIsTerminal() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

std::unique_ptr<HostLine> OpenStdioLine(int in_fd, int out_fd, const LineOptions& options,
                                        std::string& error) {
  auto line = std::make_unique<HostLine>(in_fd, out_fd, false, options);
  if (!line->Prepare(true, error)) {
    error = "stdio line: " + error;
    return nullptr;
  }
  return line;
}

}  // namespace pc::host
