/*
 * Maps a host errno to a DOS error number, first by the errno itself and, where that settles
 * nothing, by what the service was doing.
 */
#include "pc/dos_errors.h"

#include <cerrno>

#include "pc/dos.h"

namespace pc::dos {

uint16_t DosError(int host_error, Doing doing) {
  switch (host_error) {
    case 0:
      return 0;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
    case EBADF:  // a read or write the handle was not opened for
      return kAccessDenied;
    // Running out of space or quota is a write error whatever the service was doing, even opening.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      break;
  }
  // EIO, for one, gets here: kDiskReadError when reading, kAccessDenied when opening.
  switch (doing) {
    case Doing::kRead:
      return kDiskReadError;
    case Doing::kWrite:
      return kDiskWriteError;
    case Doing::kLookup:
    case Doing::kOpen:
      break;
  }
  return kAccessDenied;
}

}  // namespace pc::dos
