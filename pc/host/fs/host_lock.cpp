#include "pc/host/fs/host_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pc/host/fs/host_fs.h"

namespace pc::host {
namespace {

// Two processes may race for one name; each round either settles it or saw
// the other change it, so a few rounds are plenty.
constexpr int kCreateRounds = 8;

FileError SetLock(int fd, short type, int64_t offset_bytes, int64_t length_bytes) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset_bytes);
  lock.l_len = static_cast<off_t>(length_bytes);
  // Open-file-description locks: a POSIX lock would vanish when the process
  // closes any other descriptor of the same file.
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return FileError::kNone;
  return errno == EACCES ? FileError::kWouldBlock : FileErrorOf(errno);
}

// Whether path still names the file open on fd.
bool StillNamed(const std::string& path, int fd) {
  struct stat named {};
  struct stat open_file {};
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &open_file) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

void CloseQuietly(int& fd) {
  close(fd);
  fd = -1;
}

}  // namespace

FileError LockRange(int fd, int64_t offset_bytes, int64_t length_bytes) {
  return SetLock(fd, F_WRLCK, offset_bytes, length_bytes);
}

FileError UnlockRange(int fd, int64_t offset_bytes, int64_t length_bytes) {
  return SetLock(fd, F_UNLCK, offset_bytes, length_bytes);
}

// The name belongs to whoever holds the lock on the file it names: a
// process changes the name (removes a file left over, or makes one) only
// while it holds that lock, or when the name is free, and checks after
// locking that the name still leads to its file. So of two processes after
// one name, one ends up with it and the other is told kBusy, and a file in
// use is never emptied or removed under its holder.
FileError CreateLocked(const std::string& path, int& fd) {
  using enum FileError;
  for (int round = 0; round < kCreateRounds; ++round) {
    FileError error = CreateNew(path, Access::kReadWrite, fd);
    if (error == kNone) {
      error = LockRange(fd, 0, 0);
      if (error == kNone && StillNamed(path, fd)) return kNone;
      CloseQuietly(fd);
      // Another process found our new file first and took it.
      if (error == kWouldBlock) return kBusy;
      if (error != kNone) return error;
      continue;
    }
    if (error != kExists) return error;
    error = OpenExisting(path, Access::kReadWrite, fd, Links::kRefuse);
    if (error == kNotFound) continue;
    if (error != kNone) return error;
    error = LockRange(fd, 0, 0);
    if (error == kNone && StillNamed(path, fd)) error = RemoveFile(path);
    CloseQuietly(fd);
    if (error == kWouldBlock) return kBusy;
    if (error != kNone && error != kNotFound) return error;
  }
  return kBusy;
}

}  // namespace pc::host
