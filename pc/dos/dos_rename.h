// DOS rename of a file (INT 21h function 56h), in the form the door needs
// to replace a record file safely: write a new file beside the old one,
// then rename it over the old name.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::dos {

// Renames the file `from` to `to` (DOS paths, see dos.h). Unlike DOS's own
// service, an existing file `to` is replaced, in one step: whoever opens
// `to` finds the old file or the new one, whole, and the new one keeps the
// old one's host owner (as far as the host lets us give it) and mode. Both names must be on the
// same host file system (17, not same device, otherwise). Errors: 2 when
// `from` does not exist, 3 when a directory on either path does not, 5 when
// `from` or `to` is a directory or the host refuses, 101 when the host has
// no room for the new name.
uint16_t RenameFile(std::string_view from, std::string_view to);

}  // namespace pc::dos
