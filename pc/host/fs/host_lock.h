// Locks on host files, as the other nodes of a board see them, on this host
// or over NFS: fcntl byte-range locks. They belong to the open file, not to
// the process, so a lock lasts as long as the descriptor it was taken on,
// whatever else the machine opens or closes meanwhile, and ends with it
// (and with the process, however it ends). Nothing here ever waits.
#pragma once

#include <cstdint>
#include <string>

#include "pc/host/fs/host_fs.h"

namespace pc::host {

// Locks length bytes from offset (a length of 0: to the end of the file and
// beyond) for this descriptor alone. kWouldBlock when another holds a lock
// on any of them.
FileError LockRange(int fd, int64_t offset_bytes, int64_t length_bytes);
FileError UnlockRange(int fd, int64_t offset_bytes, int64_t length_bytes);

// Creates the file at path, empty, for reading and writing (see host_fs.h's
// rules for files), locked as a whole on the descriptor returned. A file of
// that name that another process holds locked is kBusy and is left as it
// is; one that nobody holds (left by a process that has ended) is removed
// and a new one made in its place.
FileError CreateLocked(const std::string& path, int& fd);

}  // namespace pc::host
