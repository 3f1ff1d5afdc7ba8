#include "pc/host/fs/host_rename.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pc/host/fs/host_fs.h"

namespace pc::host {

FileError RenameReplacing(const std::string& from, const std::string& to) {
  // The new file takes the old one's place for whoever reads it: it gets
  // the old one's owner (where we may give it: as root, or a group of ours)
  // and mode before anyone can see it under the name.
  struct stat old_file {};
  if (lstat(to.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode)) {
    (void)!chown(from.c_str(), old_file.st_uid, old_file.st_gid);
    (void)!chmod(from.c_str(), old_file.st_mode & 07777);
  }
  int result = 0;
  do {
    result = std::rename(from.c_str(), to.c_str());
  } while (result != 0 && errno == EINTR);
  return result == 0 ? FileError::kNone : FileErrorOf(errno);
}

}  // namespace pc::host
