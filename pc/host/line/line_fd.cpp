// The fd line: a descriptor the board hands the door, both ways; usually a
// socket to the caller (some boards pass the caller's raw telnet socket:
// the telnet option), sometimes a terminal, which is put in raw mode as
// for stdio.
#include <memory>
#include <string>

#include "pc/host/line/line_backend.h"
#include "pc/host/line/line_relay.h"
#include "pc/host/line/line_tcp.h"

namespace pc::host {
namespace {

bool Parse(std::string_view address, LineEndpoint& endpoint, std::string& error) {
  const bool digits = !address.empty() && address.size() <= 9 &&
                      address.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits) {
    error = "fd:N needs a descriptor number";
    return false;
  }
  endpoint.fd = std::stoi(std::string(address));
  return true;
}

bool CheckAtBoot(const LineEndpoint& endpoint, std::unique_ptr<PreparedLine>& prepared,
                 std::string& error) {
  (void)prepared;
  return CheckInheritedDescriptor(endpoint.fd, error);
}

std::unique_ptr<HostLine> Open(const LineEndpoint& endpoint, PreparedLine* prepared,
                               const LineOptions& options, LineOpenFailure& failure) {
  (void)prepared;
  return OpenFdLine(endpoint.fd, options, failure.error);
}

}  // namespace

extern const LineBackend kFdLine = {
    .name = "fd",
    .takes_address = true,
    .form = "fd:N",
    .parse = &Parse,
    .check_at_boot = &CheckAtBoot,
    .open = &Open,
    .serves_a_caller = &AlwaysServesACaller,
    .hand_to_child = &RelayChild,
};

std::unique_ptr<HostLine> OpenFdLine(int fd, const LineOptions& options, std::string& error) {
  auto line = std::make_unique<HostLine>(fd, fd, false, options);
  if (!line->Prepare(true, error)) {
    error = "fd:" + std::to_string(fd) + " line: " + error;
    return nullptr;
  }
  SetNoDelay(fd);
  return line;
}

}  // namespace pc::host
