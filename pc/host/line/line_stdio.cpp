// The stdio line: the caller on standard input and output, as a board
// running the door on the caller's pty (or a pipe pair) hands it over. A
// terminal there is put in raw mode, so every byte the caller sends arrives
// and every byte the program sends leaves unchanged. It is the default line.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pc/host/line/line_backend.h"
#include "pc/host/line/line_relay.h"

namespace pc::host {
namespace {

bool CheckAtBoot(const LineEndpoint& endpoint, std::unique_ptr<PreparedLine>& prepared,
                 std::string& error) {
  (void)endpoint;
  (void)prepared;
  return CheckInheritedDescriptor(STDIN_FILENO, error) &&
         CheckInheritedDescriptor(STDOUT_FILENO, error);
}

std::unique_ptr<HostLine> Open(const LineEndpoint& endpoint, PreparedLine* prepared,
                               const LineOptions& options, LineOpenFailure& failure) {
  (void)endpoint;
  (void)prepared;
  return OpenStdioLine(STDIN_FILENO, STDOUT_FILENO, options, failure.error);
}

// A local session on the terminal the door was started on: the console
// takes it, and whoever sits there is the local caller.
bool ServesACaller(const LineEndpoint& endpoint) {
  (void)endpoint;
  return !(isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1);
}

}  // namespace

extern const LineBackend kStdioLine = {
    .name = "stdio",
    .takes_address = false,
    .form = "stdio",
    .parse = &ParseNoAddress,
    .check_at_boot = &CheckAtBoot,
    .open = &Open,
    .serves_a_caller = &ServesACaller,
    .hand_to_child = &RelayChild,
};

bool CheckInheritedDescriptor(int fd, std::string& error) {
  if (fcntl(fd, F_GETFL) != -1) return true;
  error = "descriptor " + std::to_string(fd) + " is not open";
  return false;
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
