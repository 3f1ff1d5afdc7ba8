// Renaming a host file: the one place the DOS rename service reaches Linux.
#pragma once

#include <string>

namespace pc::host {

// Gives the file `from` the name `to` in one step: an existing file `to` is
// replaced, and anyone looking sees either the old file or the renamed one,
// never neither. The renamed file takes over a replaced regular file's
// owner (as far as we may give it) and mode. Returns 0 or the errno of
// rename(2).
int RenameReplacing(const std::string& from, const std::string& to);

}  // namespace pc::host
