// The none line: no line at all, and no UART at that COM address, as on a
// PC without the port.
#include <memory>
#include <string>

#include "pc/host/line/line_backend.h"

namespace pc::host {
namespace {

bool Parse(std::string_view address, LineEndpoint& endpoint, std::string& error) {
  (void)address;
  (void)endpoint;
  (void)error;
  return true;
}

bool ServesACaller(const LineEndpoint& endpoint) {
  (void)endpoint;
  return false;
}

}  // namespace

// No check, no open and no child's line: HasLine() is false.
extern const LineBackend kNoLine = {
    .name = "none",
    .takes_address = false,
    .form = "none",
    .parse = &Parse,
    .check_at_boot = nullptr,
    .open = nullptr,
    .serves_a_caller = &ServesACaller,
    .hand_to_child = nullptr,
};

}  // namespace pc::host
