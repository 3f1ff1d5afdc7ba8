// Renaming a host file: the one place the DOS rename service reaches Linux.
#pragma once

#include <string>

#include "pc/host/fs/host_fs.h"

namespace pc::host {

// Gives the file `from` the name `to` in one step: an existing file `to` is
// replaced, and anyone looking sees either the old file or the renamed one,
// never neither. The renamed file takes over a replaced regular file's
// owner (as far as we may give it) and mode. kCrossDevice when the names
// are on different file systems.
FileError RenameReplacing(const std::string& from, const std::string& to);

}  // namespace pc::host
