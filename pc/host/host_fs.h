// The host file system as the DOS services use it: status queries, opening,
// reading and writing whole buffers, and finding a name in a directory
// without regard to letter case.
//
// Every call returns 0 or the errno that describes the failure; the DOS
// layer turns those into DOS error numbers. Reads and writes retry on EINTR
// and on partial transfers until the whole count is moved, the file ends or
// an error stops them.
//
// Case-insensitive lookup tries the exact name first (one stat). Only when
// that fails is an index of the directory built (lower-cased name -> actual
// name), by one pass over the directory; it is reused until the directory's
// inode, mtime or ctime changes, or the program itself creates or removes a
// name in it. While a directory has a current index, the index is asked
// first, so a name in any case costs one stat. A directory of 100,000 files
// therefore costs one scan, then a hash look-up per name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::host {

struct FileStatus {
  bool is_directory = false;
  bool is_regular = false;
  bool owner_writable = false;  // the owner's write bit (DOS's read-only attribute is its absence)
  int64_t size_bytes = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
};

int StatPath(const std::string& path, FileStatus& status);
// The status of an open file.
int DescriptorStatus(int fd, FileStatus& status);

// Finds `name` in the directory `dir` (whose status the caller already has)
// without regard to ASCII letter case: exact name first, then the directory's
// index. On success `actual` is the name as stored and `status` its status.
// ENOENT when no entry matches. A caller that has just found the exact name
// missing says so with `exact_missing`, and it is not asked again.
int FindInDirectory(const std::string& dir, const FileStatus& dir_status, std::string_view name,
                    std::string& actual, FileStatus& status, bool exact_missing = false);
// Drops the index of `dir` (the program created or removed a name in it).
void ForgetDirectory(const std::string& dir);
// Drops every index.
void ForgetAllDirectories();
// Number of directory scans made so far (for tests of the index's reuse).
uint64_t DirectoryScanCount();
// Counts the names this process created or removed and the indexes it
// dropped: a cache of look-up results built on the indexes is stale once the
// count has moved.
uint64_t NameChangeCount();
// Monotonic time for the age of cached look-ups (no system call: vDSO).
int64_t MonotonicNs();

// Every open below takes regular files only: a directory, a FIFO, a device
// or a socket is EACCES (EISDIR for a directory), and no open ever waits (a
// FIFO without a writer would hold it for good). A file is never created or
// emptied through a symbolic link as its last component: that is EACCES.
enum class Access : uint8_t { kRead, kWrite, kReadWrite };
enum class Links : uint8_t { kFollow, kRefuse };
// Opens an existing file; with Links::kRefuse a link as the last component
// is EACCES.
int OpenExisting(const std::string& path, Access access, int& fd, Links links = Links::kFollow);
// Creates the file, or empties an existing one, open with the given access.
// A file it creates can be read and written by this process's user alone.
int CreateTruncate(const std::string& path, Access access, int& fd);
// Creates the file as CreateTruncate does, but only when no entry of that
// name exists, not even a link: EEXIST otherwise.
int CreateNew(const std::string& path, Access access, int& fd);

// Reads up to `count` bytes; fewer only at the end of the file.
int ReadFully(int fd, void* buffer, std::size_t count, std::size_t& got);
// One read of up to `count` bytes (retried only on EINTR). From a regular
// file fewer bytes than asked means the end was reached; from a pipe or a
// device it means only that no more has arrived yet.
int ReadOnce(int fd, void* buffer, std::size_t count, std::size_t& got);
// Writes `count` bytes; a device that accepts fewer and then nothing gives
// `put` < count and 0 (the caller decides what a short write means).
int WriteFully(int fd, const void* buffer, std::size_t count, std::size_t& put);
int SeekTo(int fd, int64_t offset_bytes);
int CurrentOffset(int fd, int64_t& offset_bytes);
int FileSize(int fd, int64_t& size_bytes);
int Truncate(int fd, int64_t size_bytes);
int Close(int fd);
int RemoveFile(const std::string& path);
int WorkingDirectory(std::string& path);
// Appends bytes to the end of a file in one write, in append mode and under
// a write lock on the whole file (also seen by other hosts on NFS), so that
// appenders never mix their bytes; creates a missing file with `mode`. A
// link as the last component is refused.
int AppendWhole(const std::string& path, const std::string& bytes, unsigned mode);
// Whether this process may read, write or run the file (access(2)), for
// notes that say why a file could not be used; 0 or the errno.
enum class Permission : uint8_t { kRead, kWrite, kExecute };
int CheckPermission(const std::string& path, Permission permission);

}  // namespace pc::host
