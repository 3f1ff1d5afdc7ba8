/*
 * Translates a host file error in two stages: errors with a fixed DOS number return at once, and
 * the vague ones are decided by what the caller was doing.
 */
#include "pc/dos/dos_errors.h"

#include "pc/dos/dos.h"

namespace pc::dos {

uint16_t DosError(host::FileError error, Doing doing) {
  using enum host::FileError;
  // DOS's number for two names on different drives (INT 21h function 56h).
  constexpr uint16_t kNotSameDevice = 17;
  switch (error) {
    case kNone:
      return 0;
    case kNotFound:
      return kFileNotFound;
    case kBadPath:
      return kPathNotFound;
    case kTooManyOpen:
      return kTooManyOpenFiles;
    case kDenied:
    case kIsDirectory:
    // CreatePath turns this into 80 itself for new-only creation, before calling here.
    case kExists:
    case kBusy:
      return kAccessDenied;
    case kNoSpace:
      return kDiskWriteError;
    case kCrossDevice:
      return kNotSameDevice;
    case kWouldBlock:
    case kOther:
      break;
  }
  // Reached for kWouldBlock and kOther: kOther gives 100 while reading, but 5 while opening.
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
