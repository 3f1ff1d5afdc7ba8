/*
 * Renames through std::rename, trying again whenever a signal interrupts it.
 */
#include "pc/host/host_rename.h"

#include <cerrno>
#include <cstdio>

namespace pc::host {

int RenameReplacing(const std::string& from, const std::string& to) {
  int result = 0;
  do {
    result = std::rename(from.c_str(), to.c_str());
  } while (result != 0 && errno == EINTR);
  // A success may leave errno stale, so it is read only after failure.
  return result == 0 ? 0 : errno;
}

}  // namespace pc::host
