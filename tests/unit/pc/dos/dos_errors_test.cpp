// The one way from a host file failure to a DOS error number: the host's
// errno becomes a FileError in the host layer, and that a DOS number by what
// the service was doing.
#include "pc/dos/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "pc/dos/dos.h"
#include "pc/host/fs/host_fs.h"

namespace {

using pc::dos::Doing;

TEST(DosErrorTest, EachHostFailureHasItsDosNumber) {
  struct Case {
    int host_errno;
    uint16_t lookup, open, read, write;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {ENOENT, 2, 2, 2, 2},
      {ENOTDIR, 3, 3, 3, 3},
      {ENAMETOOLONG, 3, 3, 3, 3},
      {ELOOP, 3, 3, 3, 3},
      {EMFILE, 4, 4, 4, 4},
      {ENFILE, 4, 4, 4, 4},
      {EACCES, 5, 5, 5, 5},
      {EPERM, 5, 5, 5, 5},
      {EISDIR, 5, 5, 5, 5},
      {EROFS, 5, 5, 5, 5},
      {ETXTBSY, 5, 5, 5, 5},
      {EBUSY, 5, 5, 5, 5},
      {EEXIST, 5, 5, 5, 5},
      {EBADF, 5, 5, 5, 5},  // a read or write the handle was not opened for
      {ENOSPC, 101, 101, 101, 101},
      {EDQUOT, 101, 101, 101, 101},
      {EFBIG, 101, 101, 101, 101},
      {EXDEV, 17, 17, 17, 17},  // a rename across drives
      // Anything the host does not name more closely: by what was being done.
      {EIO, 5, 5, 100, 101},
      {EAGAIN, 5, 5, 100, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_errno);
    const pc::host::FileError error = pc::host::FileErrorOf(c.host_errno);
    EXPECT_EQ(pc::dos::DosError(error, Doing::kLookup), c.lookup);
    EXPECT_EQ(pc::dos::DosError(error, Doing::kOpen), c.open);
    EXPECT_EQ(pc::dos::DosError(error, Doing::kRead), c.read);
    EXPECT_EQ(pc::dos::DosError(error, Doing::kWrite), c.write);
  }
}

}  // namespace
