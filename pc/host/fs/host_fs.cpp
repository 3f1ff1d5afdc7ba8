#include "pc/host/fs/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <unordered_map>

namespace pc::host {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Directory timestamps are kept at the file system's granularity (a kernel
// tick on most, two seconds on FAT). An index built within this long after
// the directory's last change may have missed an entry made in the same
// timestamp tick, so a miss in such an index rescans before answering.
constexpr int64_t kRacyWindowNs = 2 * kNanosPerSecond;
// Indexes kept at once; past this all are dropped (a door touches a few
// dozen directories at most).
constexpr std::size_t kMaxIndexedDirectories = 64;

int64_t Nanos(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

void FillStatus(const struct stat& st, FileStatus& status) {
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_regular = S_ISREG(st.st_mode);
  status.owner_writable = (st.st_mode & S_IWUSR) != 0;
  status.size_bytes = st.st_size;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.link_count = st.st_nlink;
  status.mtime_ns = Nanos(st.st_mtim);
  status.ctime_ns = Nanos(st.st_ctim);
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool HasLetters(std::string_view name) {
  for (char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

struct DirectoryIndex {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  int64_t built_at_ns = 0;  // wall-clock time of the scan, compared with the stamps
  // Names stored in upper case alone are not kept: a DOS disk copied to the
  // host holds nothing else, and a directory of a million of them then
  // costs no memory. The upper-case spelling of a name is the smallest of
  // all its spellings, so it is the one the rules below pick whenever it is
  // there and the exact one is not, and a look-up simply tries it.
  struct Entry {
    std::string actual;      // the name as stored
    bool ambiguous = false;  // other names kept differ from it only in case
  };
  std::unordered_map<std::string, Entry> names;  // by lower-cased name

  bool Matches(const FileStatus& dir_status) const {
    return device == dir_status.device && inode == dir_status.inode &&
           mtime_ns == dir_status.mtime_ns && ctime_ns == dir_status.ctime_ns;
  }
  bool Racy() const { return built_at_ns < std::max(mtime_ns, ctime_ns) + kRacyWindowNs; }
};

std::unordered_map<std::string, std::unique_ptr<DirectoryIndex>>& Indexes() {
  static std::unordered_map<std::string, std::unique_ptr<DirectoryIndex>> indexes;
  return indexes;
}

uint64_t g_scan_count = 0;
uint64_t g_name_change_count = 0;

int64_t WallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanos(now);
}

FileError Scan(const std::string& dir, const FileStatus& dir_status, DirectoryIndex& index) {
  ++g_scan_count;
  index.names.clear();
  // Taken before reading, so that a change during the scan counts as after it.
  index.built_at_ns = WallClockNs();
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return FileErrorOf(errno);
  errno = 0;
  while (dirent* entry = readdir(stream)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || UpperName(name) == name) continue;
    auto [it, inserted] =
        index.names.try_emplace(LowerName(name), DirectoryIndex::Entry{std::string(name)});
    if (!inserted) {
      // Two names that differ only in case: the smallest wins, whatever the
      // directory order, so the same DOS name always means the same file.
      it->second.ambiguous = true;
      if (name < it->second.actual) it->second.actual = name;
    }
    errno = 0;
  }
  int error = errno;
  closedir(stream);
  if (error != 0) return FileErrorOf(error);
  index.device = dir_status.device;
  index.inode = dir_status.inode;
  index.mtime_ns = dir_status.mtime_ns;
  index.ctime_ns = dir_status.ctime_ns;
  return FileError::kNone;
}

// The spellings of `name` that may be stored, in the order the rules pick
// them: the name as asked when it may be there, then its upper-case
// spelling, then the smallest other one kept.
void Spellings(const DirectoryIndex& index, std::string_view name, std::string spellings[3],
               int& count) {
  count = 0;
  auto found = index.names.find(LowerName(name));
  const bool kept = found != index.names.end();
  if (kept && (found->second.ambiguous || found->second.actual == name)) spellings[count++] = name;
  std::string upper = UpperName(name);
  if (count == 0 || spellings[0] != upper) spellings[count++] = std::move(upper);
  if (kept && found->second.actual != name && found->second.actual != spellings[count - 1])
    spellings[count++] = found->second.actual;
}

// The first of the index's spellings of `name` that is there, with its status.
bool FirstThere(const std::string& dir, const DirectoryIndex& index, std::string_view name,
                std::string& actual, FileStatus& status) {
  std::string spellings[3];
  int count = 0;
  Spellings(index, name, spellings, count);
  for (int i = 0; i < count; ++i) {
    if (StatPath(Join(dir, spellings[i]), status) == FileError::kNone) {
      actual = spellings[i];
      return true;
    }
  }
  return false;
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int OpenFlags(Access access) {
  switch (access) {
    case Access::kRead:
      return O_RDONLY;
    case Access::kWrite:
      return O_WRONLY;
    case Access::kReadWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

}  // namespace

FileError FileErrorOf(int errno_value) {
  switch (errno_value) {
    case 0:
      return FileError::kNone;
    case ENOENT:
      return FileError::kNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FileError::kBadPath;
    case EMFILE:
    case ENFILE:
      return FileError::kTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBADF:
      return FileError::kDenied;
    case EISDIR:
      return FileError::kIsDirectory;
    case EEXIST:
      return FileError::kExists;
    case EBUSY:
      return FileError::kBusy;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileError::kNoSpace;
    case EAGAIN:
      return FileError::kWouldBlock;
    case EXDEV:
      return FileError::kCrossDevice;
    default:
      return FileError::kOther;
  }
}

FileError StatPath(const std::string& path, FileStatus& status) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return FileErrorOf(errno);
  FillStatus(st, status);
  return FileError::kNone;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

FileError FindInDirectory(const std::string& dir, const FileStatus& dir_status,
                          std::string_view name, std::string& actual, FileStatus& status,
                          bool exact_missing) {
  auto& indexes = Indexes();
  auto it = indexes.find(dir);
  // A current index answers first: the stat of the name it gives costs what
  // the exact stat would, so a name in other case is no dearer than the exact
  // one. When several names differ only in case, the exact one wins.
  if (it != indexes.end() && it->second->Matches(dir_status) &&
      FirstThere(dir, *it->second, name, actual, status)) {
    return FileError::kNone;
  }

  FileError error = exact_missing ? FileError::kNotFound : StatPath(Join(dir, name), status);
  if (error == FileError::kNone) {
    actual = name;
    return FileError::kNone;
  }
  if (error != FileError::kNotFound) return error;
  if (!HasLetters(name)) return FileError::kNotFound;

  if (it == indexes.end()) {
    if (indexes.size() >= kMaxIndexedDirectories) indexes.clear();
    it = indexes.emplace(dir, std::make_unique<DirectoryIndex>()).first;
  }
  DirectoryIndex& index = *it->second;
  bool fresh = false;
  if (!index.Matches(dir_status)) {
    error = Scan(dir, dir_status, index);
    if (error != FileError::kNone) {
      indexes.erase(it);
      return error;
    }
    fresh = true;
  }
  if (FirstThere(dir, index, name, actual, status)) return FileError::kNone;
  if (!fresh && index.Racy()) {
    error = Scan(dir, dir_status, index);
    if (error != FileError::kNone) {
      indexes.erase(it);
      return error;
    }
    if (FirstThere(dir, index, name, actual, status)) return FileError::kNone;
  }
  return FileError::kNotFound;
}

bool IndexedSpellings(const std::string& dir, const FileStatus& dir_status, std::string_view name,
                      std::string spellings[3], int& count) {
  count = 0;
  auto& indexes = Indexes();
  auto it = indexes.find(dir);
  if (it == indexes.end() || !it->second->Matches(dir_status)) return false;
  Spellings(*it->second, name, spellings, count);
  return true;
}

void ForgetDirectory(const std::string& dir) {
  ++g_name_change_count;
  Indexes().erase(dir);
}

void ForgetAllDirectories() {
  ++g_name_change_count;
  Indexes().clear();
}

uint64_t DirectoryScanCount() {
  return g_scan_count;
}

uint64_t NameChangeCount() {
  return g_name_change_count;
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Nanos(now);
}

// The one open of board files. O_NONBLOCK keeps an open of a FIFO or a
// device from waiting (it changes nothing for a regular file), O_NOCTTY
// keeps a terminal from becoming ours, and what is not a regular file (or,
// when asked, a file with a second hard link) is closed again at once. The
// status that proves it also gives the size.
FileError OpenRegular(const std::string& path, int flags, int& fd, bool single_link = false,
                      mode_t create_mode = 0600, int64_t* size_bytes = nullptr) {
  fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, create_mode);
  if (fd < 0) {
    int error = errno;
    // O_NOFOLLOW's refusal of a link: that is access denied, not a loop.
    struct stat st {};
    if (error == ELOOP && (flags & O_NOFOLLOW) != 0 && lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      error = EACCES;
    }
    // A FIFO opened for writing without a reader.
    if (error == ENXIO) error = EACCES;
    return FileErrorOf(error);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (single_link && st.st_nlink > 1)) {
    close(fd);
    fd = -1;
    return S_ISDIR(st.st_mode) ? FileError::kIsDirectory : FileError::kDenied;
  }
  if (size_bytes != nullptr) *size_bytes = st.st_size;
  return FileError::kNone;
}

int LinkFlags(Links links) {
  return links != Links::kFollow ? O_NOFOLLOW : 0;
}

FileError OpenExisting(const std::string& path, Access access, int& fd, Links links,
                       int64_t* size_bytes) {
  return OpenRegular(path, OpenFlags(access) | LinkFlags(links), fd, links == Links::kRefuseAll,
                     0600, size_bytes);
}

FileError CreateTruncate(const std::string& path, Access access, int& fd) {
  FileError error = OpenRegular(path, OpenFlags(access) | O_CREAT | O_TRUNC | O_NOFOLLOW, fd);
  if (error != FileError::kNone) return error;
  ForgetDirectory(ParentOf(path));
  return FileError::kNone;
}

FileError CreateNew(const std::string& path, Access access, int& fd) {
  FileError error = OpenRegular(path, OpenFlags(access) | O_CREAT | O_EXCL, fd);
  if (error != FileError::kNone) return error;
  ForgetDirectory(ParentOf(path));
  return FileError::kNone;
}

FileError ReadFully(int fd, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (got < count) {
    ssize_t n = read(fd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileErrorOf(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return FileError::kNone;
}

FileError ReadOnce(int fd, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  ssize_t n;
  do {
    n = read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FileErrorOf(errno);
  got = static_cast<std::size_t>(n);
  return FileError::kNone;
}

FileError WriteFully(int fd, const void* buffer, std::size_t count, std::size_t& put) {
  put = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (put < count) {
    ssize_t n = write(fd, bytes + put, count - put);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileErrorOf(errno);
    }
    if (n == 0) break;
    put += static_cast<std::size_t>(n);
  }
  return FileError::kNone;
}

FileError SeekTo(int fd, int64_t offset_bytes) {
  if (lseek(fd, static_cast<off_t>(offset_bytes), SEEK_SET) < 0) return FileErrorOf(errno);
  return FileError::kNone;
}

FileError CurrentOffset(int fd, int64_t& offset_bytes) {
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return FileErrorOf(errno);
  offset_bytes = at;
  return FileError::kNone;
}

FileError FileSize(int fd, int64_t& size_bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileErrorOf(errno);
  size_bytes = st.st_size;
  return FileError::kNone;
}

FileError Truncate(int fd, int64_t size_bytes) {
  int result;
  do {
    result = ftruncate(fd, static_cast<off_t>(size_bytes));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? FileError::kNone : FileErrorOf(errno);
}

FileError Close(int fd) {
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (close(fd) != 0 && errno != EINTR) return FileErrorOf(errno);
  return FileError::kNone;
}

FileError RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return FileErrorOf(errno);
  ForgetDirectory(ParentOf(path));
  return FileError::kNone;
}

FileError WorkingDirectory(std::string& path) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return FileErrorOf(errno);
  path = buffer;
  return FileError::kNone;
}

FileError AppendWhole(const std::string& path, const std::string& bytes, unsigned mode,
                      bool& locked) {
  locked = false;
  int fd = -1;
  FileError opened = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, fd, true,
                                 static_cast<mode_t>(mode));
  if (opened != FileError::kNone) return opened;
  // The lock only orders appenders that take it; a file system without
  // locks still has the append mode's single write.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const int64_t give_up = MonotonicNs() + kAppendLockWaitNanos;
  for (;;) {
    if (fcntl(fd, F_SETLK, &whole) == 0) {
      locked = true;
      break;
    }
    if (errno == EINTR) continue;
    if ((errno != EACCES && errno != EAGAIN) || MonotonicNs() >= give_up) break;
    const timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
  ssize_t written;
  do {
    written = write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  int error = written < 0 ? errno : static_cast<std::size_t>(written) < bytes.size() ? ENOSPC : 0;
  if (close(fd) != 0 && error == 0) error = errno;
  ForgetDirectory(ParentOf(path));  // the name may be new
  return FileErrorOf(error);
}

FileError CheckPermission(const std::string& path, Permission permission) {
  int mode = permission == Permission::kRead    ? R_OK
             : permission == Permission::kWrite ? W_OK
                                                : X_OK;
  return access(path.c_str(), mode) == 0 ? FileError::kNone : FileErrorOf(errno);
}

}  // namespace pc::host
