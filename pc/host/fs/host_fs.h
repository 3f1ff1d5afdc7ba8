// The host file system as the DOS services use it: status queries, opening,
// reading and writing whole buffers, and finding a name in a directory
// without regard to letter case.
//
// Every call returns a FileError: kNone, or what describes the failure in
// words of its own, which the DOS layer turns into DOS error numbers (no
// host's error numbers go past this layer). Reads and writes retry on EINTR
// and on partial transfers until the whole count is moved, the file ends or
// an error stops them.
//
// Case-insensitive lookup tries the exact name first (one stat). Only when
// that fails is an index of the directory built (lower-cased name -> actual
// name, for the names not stored in upper case alone), by one pass over the
// directory; it is reused until the directory's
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

// What went wrong in a host file operation.
enum class FileError : uint8_t {
  kNone = 0,
  kNotFound,     // no such file or directory
  kBadPath,      // a component on the way is no directory, the name is too long, or it loops
  kTooManyOpen,  // no descriptor left, for the process or the system
  kDenied,       // no permission, a read-only file system, a running program, a bad descriptor
  kIsDirectory,  // a directory where a file was meant
  kExists,       // the name is taken
  kBusy,         // in use: for CreateLocked, held by another process
  kNoSpace,      // the disk or the quota is full, or the file may grow no further
  kWouldBlock,   // it would have to wait: for a lock, another holds it
  kCrossDevice,  // the two names are on different file systems
  kOther,        // anything else (an I/O error, say)
};

// For the host's file modules: the FileError of an errno value.
FileError FileErrorOf(int errno_value);

struct FileStatus {
  bool is_directory = false;
  bool is_regular = false;
  bool owner_writable = false;  // the owner's write bit (DOS's read-only attribute is its absence)
  int64_t size_bytes = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t link_count = 1;  // hard links to the file
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
};

FileError StatPath(const std::string& path, FileStatus& status);
// Whether the last component of path is a symbolic link (not followed).
bool IsSymbolicLink(const std::string& path);

// Finds `name` in the directory `dir` (whose status the caller already has)
// without regard to ASCII letter case: exact name first, then the directory's
// index. On success `actual` is the name as stored and `status` its status.
// kNotFound when no entry matches. A caller that has just found the exact name
// missing says so with `exact_missing`, and it is not asked again.
FileError FindInDirectory(const std::string& dir, const FileStatus& dir_status,
                          std::string_view name, std::string& actual, FileStatus& status,
                          bool exact_missing = false);
// The spellings of `name` to try in `dir`, in the order FindInDirectory
// picks them, from the directory's index as it stood with `dir_status`
// (which the caller has, from a stat not too long ago); no file is looked
// at. False when there is no such index.
bool IndexedSpellings(const std::string& dir, const FileStatus& dir_status, std::string_view name,
                      std::string spellings[3], int& count);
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
// or a socket is kDenied (kIsDirectory for a directory), and no open ever
// waits (a FIFO without a writer would hold it for good). A file is never
// created or emptied through a symbolic link as its last component: that is
// kDenied.
enum class Access : uint8_t { kRead, kWrite, kReadWrite };
// kRefuse: a symbolic link as the last component is kDenied. kRefuseAll:
// so is a file with more than one hard link, for a file that is only ever
// added to and must not reach another name's file through a link someone
// made to it.
enum class Links : uint8_t { kFollow, kRefuse, kRefuseAll };
// Opens an existing file, refusing links as `links` says. `size_bytes`, when
// given, gets the file's size.
FileError OpenExisting(const std::string& path, Access access, int& fd,
                       Links links = Links::kFollow, int64_t* size_bytes = nullptr);
// Creates the file, or empties an existing one, open with the given access.
// A file it creates can be read and written by this process's user alone.
FileError CreateTruncate(const std::string& path, Access access, int& fd);
// Creates the file as CreateTruncate does, but only when no entry of that
// name exists, not even a link: kExists otherwise.
FileError CreateNew(const std::string& path, Access access, int& fd);

// Reads up to `count` bytes; fewer only at the end of the file.
FileError ReadFully(int fd, void* buffer, std::size_t count, std::size_t& got);
// One read of up to `count` bytes (retried only on EINTR). From a regular
// file fewer bytes than asked means the end was reached; from a pipe or a
// device it means only that no more has arrived yet.
FileError ReadOnce(int fd, void* buffer, std::size_t count, std::size_t& got);
// Writes `count` bytes; a device that accepts fewer and then nothing gives
// `put` < count and kNone (the caller decides what a short write means).
FileError WriteFully(int fd, const void* buffer, std::size_t count, std::size_t& put);
FileError SeekTo(int fd, int64_t offset_bytes);
FileError CurrentOffset(int fd, int64_t& offset_bytes);
FileError FileSize(int fd, int64_t& size_bytes);
FileError Truncate(int fd, int64_t size_bytes);
FileError Close(int fd);
FileError RemoveFile(const std::string& path);
FileError WorkingDirectory(std::string& path);
// Appends bytes to the end of a file in one write, in append mode and under
// a write lock on the whole file (also seen by other hosts on NFS), so that
// appenders never mix their bytes; creates a missing file with `mode`. Only
// a regular file is taken, opened without waiting (a FIFO is refused, never
// waited on), and neither through a symbolic link as its last component nor
// with a second hard link. The lock is waited for kAppendLockWaitNanos at
// most: another appender holds it only for its one write, so a lock held
// longer is some other program's (a log reader's read lock is enough), and
// the bytes then go out without it, in the append mode's single write, with
// `locked` false.
inline constexpr int64_t kAppendLockWaitNanos = 200'000'000;
FileError AppendWhole(const std::string& path, const std::string& bytes, unsigned mode,
                      bool& locked);
// Whether this process may read, write or run the file (access(2)), for
// notes that say why a file could not be used.
enum class Permission : uint8_t { kRead, kWrite, kExecute };
FileError CheckPermission(const std::string& path, Permission permission);

}  // namespace pc::host
