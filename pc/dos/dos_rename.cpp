#include "pc/dos/dos_rename.h"

#include <string>

#include "pc/core/scheduler.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"
#include "pc/host/fs/host_fs.h"
#include "pc/host/fs/host_rename.h"

namespace pc::dos {
namespace {

std::string ParentOf(const std::string& host_path) {
  std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

}  // namespace

uint16_t RenameFile(std::string_view from, std::string_view to) {
  Step();
  std::string host_from;
  std::string host_to;
  if (uint16_t error = ResolvePath(from, host_from)) return error;
  if (uint16_t error = ResolvePath(to, host_to)) return error;
  host::FileStatus status;
  if (uint16_t error = DosError(host::StatPath(host_from, status), Doing::kLookup)) return error;
  // rename(2) would move a directory too; DOS renames files only.
  if (status.is_directory) return kAccessDenied;
  if (uint16_t error = DosError(host::RenameReplacing(host_from, host_to), Doing::kLookup)) {
    return error;
  }
  // Both directories changed their names: their case-blind indexes are stale.
  host::ForgetDirectory(ParentOf(host_from));
  host::ForgetDirectory(ParentOf(host_to));
  return 0;
}

}  // namespace pc::dos
