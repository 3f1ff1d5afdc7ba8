// The none line: no line at all, and no UART at that COM address, as on a
// PC without the port.
#include <memory>
#include <string>

#include "pc/host/line/line_backend.h"

namespace pc::host {
namespace {

bool ServesNoCaller(const LineEndpoint& endpoint) {
  (void)endpoint;
  return false;
}

}  // namespace

// No check, no open and no child's line: HasLine() is false.
extern const LineBackend kNoLine = {
    .name = "none",
    .takes_address = false,
    .form = "none",
    .parse = &ParseNoAddress,
    .check_at_boot = nullptr,
    .open = nullptr,
    .serves_a_caller = &ServesNoCaller,
    .hand_to_child = nullptr,
};

}  // namespace pc::host
