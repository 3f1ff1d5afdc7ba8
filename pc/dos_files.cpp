// DOS files and paths on the host file system (through pc/host/host_fs.h).
//
// Each operation that would be a DOS call is a machine step, so devices keep
// running while the program works on files.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/host/host_fs.h"
#include "pc/host/host_lock.h"
#include "pc/host/poller.h"
#include "pc/machine.h"

namespace pc::dos {
namespace {

constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kCr = '\r';
constexpr unsigned char kLf = '\n';
// Appending looks for an end-of-file mark only this far back from the end.
constexpr int64_t kAppendScanBytes = 128;
// DOS hands out handles 0-4 to the standard devices; ours start after them.
constexpr int kFirstHandle = 5;

// --- Open-file table ---

struct OpenFile {
  int fd = -1;
};

// Records read ahead of a record file's position: a file read record after
// record (the message headers, the user file) costs one system call per
// block instead of one per record. The descriptor's offset runs ahead of the
// file's position by what is held; anything but a read gives it back first,
// so writes land where the program means and reads after a lock or a write
// see the file as it is.
struct ReadAhead {
  static constexpr std::size_t kBytes = 64 * 1024;
  std::vector<unsigned char> bytes;
  std::size_t pos = 0;  // next byte to hand out
  std::size_t end = 0;  // bytes held
  std::size_t Held() const { return end - pos; }
};

// A program has a handful of files open at once, and the table is asked on
// every read and write: a short list searched in order beats hashing.
struct OpenFileEntry {
  int handle = -1;
  OpenFile file;
  // The last operation on the file was a read, so the next read is taken as
  // part of a run and reads ahead.
  bool reading_on = false;
  std::unique_ptr<ReadAhead> ahead;  // only once a run of reads has begun
};

// At namespace scope and constant-initialised: every read and write asks
// it, and a function-local table would test its first-use guard each time.
constinit std::vector<OpenFileEntry> open_files;

std::vector<OpenFileEntry>& OpenFiles() {
  return open_files;
}
int next_handle = kFirstHandle;

int AddFile(int fd) {
  int handle = next_handle++;
  if (next_handle < kFirstHandle) next_handle = kFirstHandle;  // wrapped after 2^31 opens
  OpenFiles().push_back(OpenFileEntry{handle, OpenFile{fd}, false, nullptr});
  return handle;
}

// The last two handles looked up: copying a text line by line asks for the
// same two files several times a line. Emptied whenever the table changes.
struct RecentHandle {
  int handle = -1;
  OpenFile file;
};
constinit RecentHandle recent_handles[2];
constinit unsigned recent_next = 0;

void ForgetRecentHandles() {
  for (RecentHandle& recent : recent_handles) recent = RecentHandle{};
}

// The open file of a handle (a copy: a step may run code that opens or
// closes files); false when the handle is not open.
bool FindOpenFile(int handle, OpenFile& file) {
  for (const RecentHandle& recent : recent_handles) {
    if (recent.handle == handle && handle >= 0) {
      file = recent.file;
      return true;
    }
  }
  for (const OpenFileEntry& entry : OpenFiles()) {
    if (entry.handle == handle) {
      file = entry.file;
      recent_handles[recent_next++ & 1] = RecentHandle{handle, file};
      return true;
    }
  }
  return false;
}

// The table's entry of an open handle, or nullptr. Valid until the next
// machine step or open.
OpenFileEntry* FindEntry(int handle) {
  for (OpenFileEntry& entry : OpenFiles()) {
    if (entry.handle == handle) return &entry;
  }
  return nullptr;
}

// Gives back what was read ahead: the descriptor's offset returns to the
// file's position (unless an absolute seek follows anyway), and the next
// read starts afresh.
int DropReadAhead(OpenFileEntry& entry, bool restore_offset = true) {
  entry.reading_on = false;
  if (entry.ahead == nullptr || entry.ahead->Held() == 0) return 0;
  const auto held = static_cast<int64_t>(entry.ahead->Held());
  entry.ahead->pos = entry.ahead->end = 0;
  if (!restore_offset) return 0;
  int64_t offset = 0;
  int error = host::CurrentOffset(entry.file.fd, offset);
  return error != 0 ? error : host::SeekTo(entry.file.fd, offset - held);
}

// What was read ahead and not yet handed out (0 for a file without).
int64_t HeldAhead(const OpenFileEntry& entry) {
  return entry.ahead != nullptr ? static_cast<int64_t>(entry.ahead->Held()) : 0;
}

// The host descriptor of an open handle, or -1.
int Descriptor(int handle) {
  OpenFile file;
  return FindOpenFile(handle, file) ? file.fd : -1;
}

// Files closed so far, counted from 1: a text file's known descriptor is
// good while this has not moved (a handle is never reused while open).
constinit uint32_t closes_so_far = 1;

int TextDescriptor(TextFile& file) {
  if (file.known_closes == closes_so_far) return file.known_fd;
  const int fd = Descriptor(file.handle);
  if (fd >= 0) {
    file.known_fd = fd;
    file.known_closes = closes_so_far;
  }
  return fd;
}

int RemoveFileEntry(int handle) {
  ForgetRecentHandles();
  ++closes_so_far;
  auto& files = OpenFiles();
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it->handle != handle) continue;
    int fd = it->file.fd;
    files.erase(it);
    return fd;
  }
  return -1;
}

// --- Error numbers ---

enum class Doing : uint8_t { kLookup, kOpen, kRead, kWrite };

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
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      break;
  }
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

// --- Paths ---

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits at either separator; empty parts (doubled separators) vanish.
void AppendComponents(std::string_view path, std::vector<std::string_view>& parts) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

// Folds "." and ".." by name, as DOS does before it looks anything up; ".."
// at the top stays there. `exact_parts` counts leading parts known to be
// spelled as stored; it shrinks when ".." removes one of them.
void FoldDots(std::vector<std::string_view>& parts, std::size_t& exact_parts) {
  std::size_t kept = 0;  // parts are folded in place
  for (std::string_view part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (kept > 0) --kept;
      exact_parts = std::min(exact_parts, kept);
      continue;
    }
    parts[kept++] = part;
  }
  parts.resize(kept);
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The host directory a DOS drive letter is mapped to, without trailing
// slashes; false when unmapped.
bool DriveRoot(char letter, std::string& root) {
  char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
  char variable[] = "QUICKSIFT_DRIVE_?";
  variable[sizeof variable - 2] = upper;
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return false;
  // The last mapping worked out, for the same setting: every open of a
  // board file asks for it.
  static char cached_letter = 0;
  static std::string cached_value;
  static std::string cached_root;
  if (upper == cached_letter && cached_value == value && cached_value.front() == '/') {
    root = cached_root;
    return true;
  }
  std::string mapped(value);
  if (mapped.front() != '/') {
    std::string cwd;
    if (host::WorkingDirectory(cwd) != 0) return false;
    mapped = JoinHost(cwd, mapped);
  }
  // Fold doubled slashes and drop trailing ones, so that each directory has
  // one spelling (the index cache is keyed by it).
  std::string clean;
  for (char c : mapped) {
    if (c == '/' && !clean.empty() && clean.back() == '/') continue;
    clean += c;
  }
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  cached_letter = upper;
  cached_value = value;
  cached_root = clean;
  root = std::move(clean);
  return true;
}

// Whether the last component of the resolved path was found (as opposed to
// kept as written), with its status.
struct Resolved {
  std::string host_path;
  bool found = false;
  host::FileStatus status;
};

// --- Resolved directories ---
//
// Opening thousands of files in one directory would otherwise cost a stat of
// every directory on the way for each of them. Instead a file is first looked
// for in the directory its DOS directory resolved to last time, by one stat
// of the whole host path, which also proves every directory on the way still
// exists (the kernel walks them).
//
// How far that answer can be behind the host's file system:
// - A directory spelled on the host exactly as the program spells it never
//   goes stale: an exact name wins over any other spelling, so the host path
//   is right whenever the stat succeeds.
// - A directory found in other letter case is right as long as it exists,
//   except when another program makes a second name differing from it only
//   in case (something a DOS disk cannot hold). Such an answer is trusted for
//   kFoldedPrefixTrustNs, then the path is looked up afresh.
// - A directory on the way renamed, removed, or removed and made again in
//   other case makes the stat fail, and the path is looked up afresh at once.
// - Names this process creates or removes drop every cached answer.
constexpr int64_t kFoldedPrefixTrustNs = 100'000'000;
// Cached directories kept at once; past this all are dropped (a door opens
// files in a few dozen directories at most).
constexpr std::size_t kMaxCachedPrefixes = 256;

// The age of a cached answer runs on the machine's clock (which tests move),
// or on the host's where no machine runs (the batch interpreter).
int64_t CacheNowNs() {
  return HasMachineClock() ? static_cast<int64_t>(MachineClock().MonotonicNanos())
                           : host::MonotonicNs();
}

struct CachedPrefix {
  std::string host_dir;
  bool folded = false;  // some component was found in other letter case
  int64_t resolved_at_ns = 0;
  // The last name looked up in it was found as spelled, so the next one is
  // tried that way first; otherwise the directory's index is asked first.
  bool names_exact = true;
};

struct PrefixCache {
  std::unordered_map<std::string, CachedPrefix> entries;  // by base and DOS components
  uint64_t name_changes = 0;                              // host::NameChangeCount() when built
};

PrefixCache& Prefixes() {
  static PrefixCache cache;
  return cache;
}

// Asks of the cache so far: the shortcut of OpenExistingPath holds only
// while nobody else has asked (or changed) it since its own look-up.
constinit uint64_t prefix_cache_uses = 0;

// The cache, emptied first when this process changed names since it was built.
std::unordered_map<std::string, CachedPrefix>& CurrentPrefixes() {
  ++prefix_cache_uses;
  PrefixCache& cache = Prefixes();
  uint64_t changes = host::NameChangeCount();
  if (cache.name_changes != changes) {
    cache.entries.clear();
    cache.name_changes = changes;
  }
  return cache.entries;
}

// The key of the directory part of a split path: the base, then each
// component as the program spelled it.
void PrefixKey(const std::string& base, const std::vector<std::string_view>& parts,
               std::string& key) {
  key = base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    key += '/';
    key += parts[i];
  }
}

// The host directory of the same components spelled exactly as given.
std::string LiteralDirectory(const std::string& base, const std::vector<std::string_view>& parts) {
  std::string dir = base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir = JoinHost(dir, parts[i]);
  return dir;
}

void RememberPrefix(const std::string& key, const std::string& host_dir, bool folded,
                    bool names_exact) {
  auto& entries = CurrentPrefixes();
  if (entries.size() >= kMaxCachedPrefixes && entries.find(key) == entries.end()) entries.clear();
  CachedPrefix& entry = entries[key];
  entry.host_dir = host_dir;
  entry.folded = folded;
  entry.resolved_at_ns = CacheNowNs();
  entry.names_exact = names_exact;
}

// A DOS path taken apart: the directory it starts from and its components,
// "." and ".." folded away.
struct SplitPath {
  std::string base;  // a directory whose spelling is exact
  std::string cwd;   // holds the text of the working directory's parts
  std::vector<std::string_view> parts;
  std::size_t exact_parts = 0;  // leading parts from getcwd, spelled as stored
};

// Look-ups run one at a time and never call back into the program, so the
// working storage of one is kept for the next instead of allocated per open.
SplitPath& EmptySplit() {
  static SplitPath split;
  split.base.clear();
  split.cwd.clear();
  split.parts.clear();
  split.exact_parts = 0;
  return split;
}

uint16_t Split(std::string_view dos_path, SplitPath& split) {
  std::size_t nul = dos_path.find('\0');
  if (nul != std::string_view::npos) dos_path = dos_path.substr(0, nul);
  if (dos_path.empty()) return kPathNotFound;
  if (dos_path.size() >= 2 && dos_path[1] == ':' && IsLetter(dos_path[0])) {
    if (!DriveRoot(dos_path[0], split.base)) return kPathNotFound;
    // No current directory per drive: "C:NAME" is taken from the drive's root.
    AppendComponents(dos_path.substr(2), split.parts);
  } else if (IsSeparator(dos_path[0])) {
    // assign(1, '/') rather than = "/": GCC 12 at -O3 reports a -Wrestrict
    // false positive for the inlined copy of a string literal here.
    split.base.assign(1, '/');
    AppendComponents(dos_path, split.parts);
  } else {
    // Relative to the working directory; ".." may climb out of it, as far
    // as the host's root.
    if (host::WorkingDirectory(split.cwd) != 0) return kPathNotFound;
    split.base.assign(1, '/');
    AppendComponents(split.cwd, split.parts);
    split.exact_parts = split.parts.size();
    AppendComponents(dos_path, split.parts);
  }
  FoldDots(split.parts, split.exact_parts);
  return 0;
}

// Where the last component of a path is looked for first: the directory its
// other components resolved to last time, or the one they name exactly.
struct KnownDirectory {
  std::string key;  // of the cache entry
  std::string dir;
  bool cached = false;
  bool folded = false;  // a cached directory found in other letter case
  bool names_exact = true;
};

void FindKnownDirectory(const SplitPath& split, KnownDirectory& known) {
  PrefixKey(split.base, split.parts, known.key);
  auto& entries = CurrentPrefixes();
  auto it = entries.find(known.key);
  if (it != entries.end() && it->second.folded &&
      CacheNowNs() - it->second.resolved_at_ns >= kFoldedPrefixTrustNs) {
    entries.erase(it);
    it = entries.end();
  }
  known.cached = it != entries.end();
  if (known.cached) {
    known.dir = it->second.host_dir;
    known.folded = it->second.folded;
    known.names_exact = it->second.names_exact;
  } else {
    known.dir = LiteralDirectory(split.base, split.parts);
    known.folded = false;
    known.names_exact = true;
  }
}

// Records how the last name was found in a known directory (which is
// remembered if it was not yet).
void NoteNameFound(const KnownDirectory& known, bool exact) {
  if (!known.cached) {
    RememberPrefix(known.key, known.dir, false, exact);
    return;
  }
  auto& entries = CurrentPrefixes();
  auto it = entries.find(known.key);
  if (it != entries.end()) it->second.names_exact = exact;
}

void ForgetKnownDirectory(const KnownDirectory& known) {
  if (known.cached) CurrentPrefixes().erase(known.key);
}

enum class Lookup : uint8_t { kDone, kAfresh };

// Finds the last component in its known directory. kAfresh when that
// directory is no longer there, or the answer needs the full look-up to be
// given precisely (an error on the way).
Lookup ResolveInKnownDirectory(const SplitPath& split, Resolved& out) {
  KnownDirectory known;
  FindKnownDirectory(split, known);
  std::string_view last = split.parts.back();
  bool exact_missing = false;
  if (known.names_exact) {
    std::string path = JoinHost(known.dir, last);
    int error = host::StatPath(path, out.status);
    if (error == 0) {
      out.found = true;
      out.host_path = std::move(path);
      if (!known.cached) NoteNameFound(known, true);
      return Lookup::kDone;
    }
    if (error != ENOENT) {
      ForgetKnownDirectory(known);
      return Lookup::kAfresh;
    }
    exact_missing = true;
  }
  // The name is not there as spelled (or names here usually differ in case):
  // the directory's own status decides whether its index may answer.
  host::FileStatus dir_status;
  if (host::StatPath(known.dir, dir_status) != 0 || !dir_status.is_directory) {
    ForgetKnownDirectory(known);
    return Lookup::kAfresh;
  }
  std::string actual;
  int error = host::FindInDirectory(known.dir, dir_status, last, actual, out.status, exact_missing);
  if (error == 0) {
    out.found = true;
    out.host_path = JoinHost(known.dir, actual);
  } else if (error == ENOENT) {
    out.found = false;
    out.host_path = JoinHost(known.dir, last);
  } else {
    ForgetKnownDirectory(known);
    return Lookup::kAfresh;
  }
  NoteNameFound(known, error != 0 || actual == last);
  return Lookup::kDone;
}

uint16_t ResolveSplit(const SplitPath& split, Resolved& out) {
  const std::vector<std::string_view>& parts = split.parts;
  const std::size_t exact_parts = split.exact_parts;
  if (exact_parts < parts.size() && ResolveInKnownDirectory(split, out) == Lookup::kDone) return 0;

  std::string dir = split.base;
  for (std::size_t i = 0; i < exact_parts; ++i) dir = JoinHost(dir, parts[i]);
  host::FileStatus dir_status;
  int error = host::StatPath(dir, dir_status);
  if (error != 0 || !dir_status.is_directory) return kPathNotFound;

  if (exact_parts == parts.size()) {
    out.host_path = std::move(dir);
    out.found = true;
    out.status = dir_status;
    return 0;
  }
  std::string actual;
  for (std::size_t i = exact_parts; i + 1 < parts.size(); ++i) {
    host::FileStatus status;
    error = host::FindInDirectory(dir, dir_status, parts[i], actual, status);
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP ||
        (error == 0 && !status.is_directory))
      return kPathNotFound;
    if (error != 0) return DosError(error, Doing::kLookup);
    dir = JoinHost(dir, actual);
    dir_status = status;
  }
  std::string_view last = parts.back();
  error = host::FindInDirectory(dir, dir_status, last, actual, out.status);
  if (error == 0 || error == ENOENT) {
    std::string key;
    PrefixKey(split.base, parts, key);
    RememberPrefix(key, dir, dir != LiteralDirectory(split.base, parts),
                   error != 0 || actual == last);
  }
  if (error == 0) {
    out.found = true;
    out.host_path = JoinHost(dir, actual);
    return 0;
  }
  if (error == ENOENT) {
    // A name the program is about to create keeps the case it asked for.
    out.found = false;
    out.host_path = JoinHost(dir, last);
    return 0;
  }
  if (error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP) return kPathNotFound;
  return DosError(error, Doing::kLookup);
}

uint16_t Resolve(std::string_view dos_path, Resolved& out) {
  SplitPath& split = EmptySplit();
  if (uint16_t error = Split(dos_path, split)) return error;
  return ResolveSplit(split, out);
}

// --- Shared pieces of the file operations ---

host::Access AccessOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return host::Access::kRead;
    case OpenMode::kWrite:
      return host::Access::kWrite;
    case OpenMode::kReadWrite:
      return host::Access::kReadWrite;
  }
  return host::Access::kReadWrite;
}

// A DOS call takes real time on a PC, and the UART goes on sending while it
// runs. Here the host may block in an open (a slow mount, a file another
// program holds), so output a line holds goes out first, not after the open.
void LetWaitingOutputGo() {
  if (host::OutputWaiting()) host::PollDescriptors(0);
}

// Opens an existing file. A name spelled as stored is simply opened in its
// known directory: that is the file the full look-up would find (an exact
// name wins), and the host's open takes regular files only, so a directory
// needs no walk of the path a second time. Anything else (another case, a
// missing name, an error) goes through the full look-up.
// The directory of the last file opened by the known-directory way: a run
// of opens in one directory (a conference's message texts) takes the same
// way again without taking its path apart and asking the cache, as long as
// nothing has asked the cache since and the drive still maps the same.
struct LastDirectory {
  bool armed = false;
  std::string dos_dir;      // the DOS path up to and with its last separator
  std::string drive_value;  // the drive's setting then
  std::string host_dir;     // what the directory resolved to, with a '/'
  uint64_t cache_uses = 0;
  uint64_t name_changes = 0;
};
constinit LastDirectory* last_directory = nullptr;

LastDirectory& TheLastDirectory() {
  if (last_directory == nullptr) last_directory = new LastDirectory;
  return *last_directory;
}

std::size_t AfterLastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}

const char* DriveValue(std::string_view path) {
  if (path.size() < 2 || path[1] != ':' || !IsLetter(path[0])) return nullptr;
  char variable[] = "QUICKSIFT_DRIVE_?";
  variable[sizeof variable - 2] = static_cast<char>(path[0] & ~0x20);
  return std::getenv(variable);
}

// The file's host path by the last directory's way, or false.
bool InLastDirectory(std::string_view path, std::string& host_path) {
  const LastDirectory& last = TheLastDirectory();
  if (!last.armed || last.cache_uses != prefix_cache_uses ||
      last.name_changes != host::NameChangeCount()) {
    return false;
  }
  const std::size_t cut = last.dos_dir.size();
  if (path.size() <= cut || path.substr(0, cut) != last.dos_dir) return false;
  const std::string_view name = path.substr(cut);
  if (name == "." || name == ".." || AfterLastSeparator(name) != 0 ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  const char* drive = DriveValue(path);
  if (drive == nullptr || last.drive_value != drive) return false;
  host_path = last.host_dir;
  host_path += name;
  return true;
}

void ArmLastDirectory(std::string_view path, const KnownDirectory& known) {
  LastDirectory& last = TheLastDirectory();
  // A drive set relative to the working directory is left to the full way.
  const char* drive = DriveValue(path);
  last.armed = drive != nullptr && drive[0] == '/' && !known.folded;
  if (!last.armed) return;
  last.dos_dir = path.substr(0, AfterLastSeparator(path));
  last.drive_value = drive;
  last.host_dir = known.dir;
  if (last.host_dir.back() != '/') last.host_dir += '/';
  last.cache_uses = prefix_cache_uses;
  last.name_changes = host::NameChangeCount();
}

uint16_t OpenExistingPath(std::string_view path, host::Access access, int& fd,
                          host::Links links = host::Links::kFollow) {
  LetWaitingOutputGo();
  static std::string host_path;  // see EmptySplit
  if (InLastDirectory(path, host_path) && host::OpenExisting(host_path, access, fd, links) == 0) {
    return 0;
  }
  SplitPath& split = EmptySplit();
  if (uint16_t error = Split(path, split)) return error;
  if (split.exact_parts < split.parts.size()) {
    static KnownDirectory known;  // see EmptySplit
    FindKnownDirectory(split, known);
    host_path = known.dir;
    if (host_path.back() != '/') host_path += '/';
    host_path += split.parts.back();
    if (known.names_exact && host::OpenExisting(host_path, access, fd, links) == 0) {
      if (!known.cached) NoteNameFound(known, true);
      ArmLastDirectory(path, known);
      return 0;
    }
  }
  Resolved resolved;
  if (uint16_t error = ResolveSplit(split, resolved)) return error;
  if (!resolved.found) return kFileNotFound;
  if (resolved.status.is_directory) return kAccessDenied;
  return DosError(host::OpenExisting(resolved.host_path, access, fd, links), Doing::kOpen);
}

enum class Creation : uint8_t { kReplace, kNewOnly };

uint16_t CreatePath(std::string_view path, host::Access access, int& fd,
                    Creation creation = Creation::kReplace) {
  LetWaitingOutputGo();
  Resolved resolved;
  if (uint16_t error = Resolve(path, resolved)) return error;
  if (creation == Creation::kNewOnly) {
    int error = host::CreateNew(resolved.host_path, access, fd);
    return error == EEXIST ? kFileExists : DosError(error, Doing::kOpen);
  }
  // An existing directory of that name cannot be replaced by a file.
  if (resolved.found && resolved.status.is_directory) return kAccessDenied;
  return DosError(host::CreateTruncate(resolved.host_path, access, fd), Doing::kOpen);
}

uint16_t CloseHandle(int& handle) {
  int fd = RemoveFileEntry(handle);
  handle = -1;
  if (fd < 0) return kFileNotOpen;
  return DosError(host::Close(fd), Doing::kWrite);
}

// Writes out a text file's pending bytes. On failure they are dropped.
uint16_t FlushBuffer(TextFile& file, int fd) {
  if (file.buffer_pos == 0) return 0;
  Step();
  std::size_t put = 0;
  int error = host::WriteFully(fd, file.buffer, file.buffer_pos, put);
  std::size_t pending = file.buffer_pos;
  file.buffer_pos = 0;
  if (error != 0) return DosError(error, Doing::kWrite);
  return put < pending ? kDiskWriteError : 0;
}

// Fills an input buffer that has been used up. Fewer bytes than the buffer
// holds means the end of the file has been read, so at_end is set and the
// file is not asked again: every open file is a regular one, where one read
// tells that (the end it finds is the end for this open, as the size in a
// DOS file handle is; text another program appends later is seen when the
// file is opened again).
int Refill(TextFile& file, int fd) {
  Step();
  std::size_t got = 0;
  file.buffer_pos = 0;
  file.buffer_end = 0;
  int error = host::ReadOnce(fd, file.buffer, TextFile::kBufferSize, got);
  file.buffer_end = got;
  // One look for the end-of-text mark per buffer, not one per line.
  const void* mark = std::memchr(file.buffer, kCtrlZ, got);
  file.ctrl_z =
      mark != nullptr
          ? static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - file.buffer)
          : got;
  if (error == 0 && got < TextFile::kBufferSize) file.at_end = true;
  return error;
}

uint16_t OpenText(TextFile& file, int fd, TextFile::Mode mode) {
  file.handle = AddFile(fd);
  file.mode = mode;
  file.buffer_pos = 0;
  file.buffer_end = 0;
  file.ctrl_z = 0;
  file.at_end = false;
  file.known_closes = 0;
  return 0;
}

// A text file reopened while open is closed first, as the run-time does.
void CloseIfOpen(TextFile& file) {
  if (Descriptor(file.handle) >= 0) CloseText(file);
  file.handle = -1;
  file.mode = TextFile::Mode::kClosed;
}

void CloseIfOpen(RecordFile& file) {
  if (Descriptor(file.handle) >= 0) CloseRecordFile(file);
  file.handle = -1;
}

// The last open or create that failed: a run-time error about a file the
// program could not open is reported with what the name mapped to.
struct FailedOpenNote {
  std::string path;
  uint16_t error = 0;
};

FailedOpenNote& FailedOpen() {
  static FailedOpenNote note;
  return note;
}

uint16_t NoteIfFailed(std::string_view path, uint16_t error) {
  if (error != 0) {
    FailedOpen().path.assign(path);
    FailedOpen().error = error;
  }
  return error;
}

}  // namespace

bool DriveMapping(char letter, std::string& root) {
  return DriveRoot(letter, root);
}

bool LastFailedOpen(std::string& dos_path, uint16_t& error) {
  if (FailedOpen().error == 0) return false;
  dos_path = FailedOpen().path;
  error = FailedOpen().error;
  return true;
}

uint16_t ResolvePath(std::string_view dos_path, std::string& host_path) {
  Resolved resolved;
  if (uint16_t error = Resolve(dos_path, resolved)) return error;
  host_path = std::move(resolved.host_path);
  return 0;
}

uint16_t GetFileAttr(std::string_view path, uint8_t& attributes) {
  Step();
  attributes = 0;
  Resolved resolved;
  if (uint16_t error = Resolve(path, resolved)) return error;
  if (!resolved.found) return kFileNotFound;
  if (resolved.status.is_directory) {
    attributes = kAttrDirectory;
  } else {
    attributes = kAttrArchive;
    if (!resolved.status.owner_writable) attributes |= kAttrReadOnly;
  }
  return 0;
}

uint16_t EraseFile(std::string_view path) {
  Step();
  Resolved resolved;
  if (uint16_t error = Resolve(path, resolved)) return error;
  if (!resolved.found) return kFileNotFound;
  if (resolved.status.is_directory) return kAccessDenied;
  return DosError(host::RemoveFile(resolved.host_path), Doing::kLookup);
}

// --- Record files ---

namespace {

uint16_t OpenRecordFile(RecordFile& file, std::string_view path, uint16_t record_size,
                        OpenMode mode, ShareMode share, host::Links links) {
  CloseIfOpen(file);
  Step();
  int fd = -1;
  if (uint16_t error = OpenExistingPath(path, AccessOf(mode), fd, links))
    return NoteIfFailed(path, error);
  file.handle = AddFile(fd);
  file.record_size = record_size;
  file.mode = mode;
  file.share = share;
  return 0;
}

}  // namespace

uint16_t ResetRecordFile(RecordFile& file, std::string_view path, uint16_t record_size,
                         OpenMode mode, ShareMode share) {
  return OpenRecordFile(file, path, record_size, mode, share, host::Links::kFollow);
}

uint16_t UpdateRecordFile(RecordFile& file, std::string_view path, uint16_t record_size) {
  return OpenRecordFile(file, path, record_size, OpenMode::kReadWrite, ShareMode::kCompatibility,
                        host::Links::kRefuse);
}

namespace {

uint16_t CreateRecordFile(RecordFile& file, std::string_view path, uint16_t record_size,
                          Creation creation) {
  CloseIfOpen(file);
  Step();
  int fd = -1;
  if (uint16_t error = CreatePath(path, host::Access::kReadWrite, fd, creation))
    return NoteIfFailed(path, error);
  file.handle = AddFile(fd);
  file.record_size = record_size;
  file.mode = OpenMode::kReadWrite;
  file.share = ShareMode::kCompatibility;
  return 0;
}

}  // namespace

uint16_t RewriteRecordFile(RecordFile& file, std::string_view path, uint16_t record_size) {
  return CreateRecordFile(file, path, record_size, Creation::kReplace);
}

uint16_t CreateNewRecordFile(RecordFile& file, std::string_view path, uint16_t record_size) {
  return CreateRecordFile(file, path, record_size, Creation::kNewOnly);
}

uint16_t ReadRecord(RecordFile& file, void* record) {
  return ReadBlock(file, record, 1);
}

uint16_t WriteRecord(RecordFile& file, const void* record) {
  return WriteBlock(file, record, 1);
}

uint16_t ReadBlock(RecordFile& file, void* records, uint16_t count) {
  if (Descriptor(file.handle) < 0) return kFileNotOpen;
  Step();
  OpenFileEntry* entry = FindEntry(file.handle);
  if (entry == nullptr) return kFileNotOpen;
  const std::size_t want = std::size_t{file.record_size} * count;
  auto* out = static_cast<unsigned char*>(records);
  std::size_t got = 0;
  if (ReadAhead* ahead = entry->ahead.get(); ahead != nullptr && ahead->Held() > 0) {
    got = std::min(ahead->Held(), want);
    std::memcpy(out, ahead->bytes.data() + ahead->pos, got);
    ahead->pos += got;
  }
  const bool in_a_run = entry->reading_on;
  entry->reading_on = true;
  if (got == want) return 0;
  const int fd = entry->file.fd;
  if (!in_a_run || want - got >= ReadAhead::kBytes) {
    // A first read after an open, a seek or a write takes just what it
    // asks for: a record read now and then needs no block behind it.
    std::size_t read = 0;
    if (int error = host::ReadFully(fd, out + got, want - got, read))
      return DosError(error, Doing::kRead);
    return got + read < want ? kDiskReadError : 0;
  }
  if (entry->ahead == nullptr) {
    entry->ahead = std::make_unique<ReadAhead>();
    entry->ahead->bytes.resize(ReadAhead::kBytes);
  }
  ReadAhead& ahead = *entry->ahead;
  while (got < want) {
    std::size_t read = 0;
    if (int error = host::ReadOnce(fd, ahead.bytes.data(), ReadAhead::kBytes, read))
      return DosError(error, Doing::kRead);
    ahead.pos = 0;
    ahead.end = read;
    if (read == 0) return kDiskReadError;  // the end of the file
    const std::size_t take = std::min(read, want - got);
    std::memcpy(out + got, ahead.bytes.data(), take);
    ahead.pos = take;
    got += take;
  }
  return 0;
}

uint16_t WriteBlock(RecordFile& file, const void* records, uint16_t count) {
  if (Descriptor(file.handle) < 0) return kFileNotOpen;
  Step();
  OpenFileEntry* entry = FindEntry(file.handle);
  if (entry == nullptr) return kFileNotOpen;
  if (int error = DropReadAhead(*entry)) return DosError(error, Doing::kWrite);
  std::size_t want = std::size_t{file.record_size} * count;
  std::size_t put = 0;
  if (int error = host::WriteFully(entry->file.fd, records, want, put))
    return DosError(error, Doing::kWrite);
  return put < want ? kDiskWriteError : 0;
}

namespace {

enum class Locking : uint8_t { kLock, kUnlock };

uint16_t ChangeLock(RecordFile& file, int32_t first, int32_t count, Locking locking) {
  if (Descriptor(file.handle) < 0) return kFileNotOpen;
  if (first < 0 || count <= 0) return kAccessDenied;
  Step();
  OpenFileEntry* entry = FindEntry(file.handle);
  if (entry == nullptr) return kFileNotOpen;
  // Records read under the lock must come from the file, not from before it.
  if (int error = DropReadAhead(*entry)) return DosError(error, Doing::kRead);
  const int fd = entry->file.fd;
  int64_t offset_bytes = int64_t{first} * file.record_size;
  int64_t length_bytes = int64_t{count} * file.record_size;
  int error = locking == Locking::kLock ? host::LockRange(fd, offset_bytes, length_bytes)
                                        : host::UnlockRange(fd, offset_bytes, length_bytes);
  if (error == EAGAIN) return kLockViolation;
  return DosError(error, Doing::kWrite);
}

}  // namespace

uint16_t LockRecords(RecordFile& file, int32_t first, int32_t count) {
  return ChangeLock(file, first, count, Locking::kLock);
}

uint16_t UnlockRecords(RecordFile& file, int32_t first, int32_t count) {
  return ChangeLock(file, first, count, Locking::kUnlock);
}

uint16_t SeekRecord(RecordFile& file, int32_t record_number) {
  if (Descriptor(file.handle) < 0) return kFileNotOpen;
  if (record_number < 0) return kDiskReadError;
  Step();
  OpenFileEntry* entry = FindEntry(file.handle);
  if (entry == nullptr) return kFileNotOpen;
  DropReadAhead(*entry, false);
  int64_t offset_bytes = static_cast<int64_t>(record_number) * file.record_size;
  return DosError(host::SeekTo(entry->file.fd, offset_bytes), Doing::kRead);
}

namespace {

// A record number past what 32 bits hold (a file of more than 2^31 records)
// is the largest one, never one that wrapped round.
int32_t RecordNumber(int64_t records) {
  return records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
}

}  // namespace

uint16_t RecordCount(RecordFile& file, int32_t& count) {
  count = 0;
  int fd = Descriptor(file.handle);
  if (fd < 0) return kFileNotOpen;
  Step();
  int64_t size_bytes = 0;
  if (int error = host::FileSize(fd, size_bytes)) return DosError(error, Doing::kRead);
  if (file.record_size > 0) count = RecordNumber(size_bytes / file.record_size);
  return 0;
}

namespace {

// The file's position: the descriptor's offset less what is read ahead.
int FilePosition(int handle, int64_t& offset_bytes) {
  const OpenFileEntry* entry = FindEntry(handle);
  if (entry == nullptr) return EBADF;
  if (int error = host::CurrentOffset(entry->file.fd, offset_bytes)) return error;
  offset_bytes -= HeldAhead(*entry);
  return 0;
}

}  // namespace

uint16_t RecordPosition(RecordFile& file, int32_t& position) {
  position = 0;
  if (Descriptor(file.handle) < 0) return kFileNotOpen;
  Step();
  int64_t offset_bytes = 0;
  if (int error = FilePosition(file.handle, offset_bytes)) return DosError(error, Doing::kRead);
  if (file.record_size > 0) position = RecordNumber(offset_bytes / file.record_size);
  return 0;
}

bool RecordEof(RecordFile& file) {
  int fd = Descriptor(file.handle);
  if (fd < 0) return true;
  Step();
  int64_t offset_bytes = 0;
  int64_t size_bytes = 0;
  if (FilePosition(file.handle, offset_bytes) != 0 || host::FileSize(fd, size_bytes) != 0)
    return true;
  return offset_bytes + file.record_size > size_bytes;
}

uint16_t CloseRecordFile(RecordFile& file) {
  if (Descriptor(file.handle) >= 0) Step();
  return CloseHandle(file.handle);
}

// --- Text files ---

uint16_t ResetText(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  Step();
  int fd = -1;
  if (uint16_t error = OpenExistingPath(path, host::Access::kRead, fd))
    return NoteIfFailed(path, error);
  return OpenText(file, fd, TextFile::Mode::kInput);
}

uint16_t RewriteText(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  Step();
  int fd = -1;
  if (uint16_t error = CreatePath(path, host::Access::kWrite, fd)) return NoteIfFailed(path, error);
  return OpenText(file, fd, TextFile::Mode::kOutput);
}

uint16_t RewriteTextExclusive(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  Step();
  Resolved resolved;
  if (uint16_t error = Resolve(path, resolved)) return error;
  int fd = -1;
  int error = host::CreateLocked(resolved.host_path, fd);
  if (error == EBUSY) return kSharingViolation;
  if (error != 0) return DosError(error, Doing::kOpen);
  return OpenText(file, fd, TextFile::Mode::kOutput);
}

uint16_t AppendText(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  Step();
  int fd = -1;
  if (uint16_t error = OpenExistingPath(path, host::Access::kReadWrite, fd, host::Links::kRefuse))
    return NoteIfFailed(path, error);
  // An editor or an older DOS program may have ended the text with Ctrl-Z;
  // text appended after it would be invisible to every reader.
  int64_t size_bytes = 0;
  int error = host::FileSize(fd, size_bytes);
  int64_t tail_start = std::max<int64_t>(0, size_bytes - kAppendScanBytes);
  unsigned char tail[kAppendScanBytes];
  std::size_t got = 0;
  if (error == 0) error = host::SeekTo(fd, tail_start);
  if (error == 0) error = host::ReadFully(fd, tail, sizeof tail, got);
  int64_t end_bytes = size_bytes;
  if (error == 0) {
    const unsigned char* mark = std::find(tail, tail + got, kCtrlZ);
    if (mark != tail + got) {
      end_bytes = tail_start + (mark - tail);
      error = host::Truncate(fd, end_bytes);
    }
  }
  if (error == 0) error = host::SeekTo(fd, end_bytes);
  if (error != 0) {
    host::Close(fd);
    return DosError(error, Doing::kRead);
  }
  return OpenText(file, fd, TextFile::Mode::kOutput);
}

bool TextEof(TextFile& file) {
  if (file.mode != TextFile::Mode::kInput) return true;
  const int fd = TextDescriptor(file);
  if (fd < 0) return true;
  if (file.buffer_pos == file.buffer_end) {
    if (file.at_end) return true;
    if (Refill(file, fd) != 0) return true;
    if (file.buffer_pos == file.buffer_end) return true;
  }
  if (file.buffer[file.buffer_pos] == kCtrlZ) file.at_end = true;
  return file.buffer[file.buffer_pos] == kCtrlZ;
}

uint16_t ReadLn(TextFile& file, Text255& line) {
  line.clear();
  if (file.mode != TextFile::Mode::kInput) return kFileNotOpen;
  const int fd = TextDescriptor(file);
  if (fd < 0) return kFileNotOpen;
  for (;;) {
    if (file.buffer_pos == file.buffer_end) {
      if (file.at_end) return 0;
      if (int error = Refill(file, fd)) return DosError(error, Doing::kRead);
      if (file.buffer_pos == file.buffer_end) return 0;
    }
    // The run of characters up to the line's CR, or to the end of what the
    // buffer holds, taken whole; a Ctrl-Z within it ends the text there.
    const unsigned char* run = file.buffer + file.buffer_pos;
    const std::size_t available = file.buffer_end - file.buffer_pos;
    const auto* cr = static_cast<const unsigned char*>(std::memchr(run, kCr, available));
    const std::size_t length = cr != nullptr ? static_cast<std::size_t>(cr - run) : available;
    if (file.ctrl_z < file.buffer_pos + length) {
      // The mark stays unread: the text has ended for good.
      line.append(
          std::string_view(reinterpret_cast<const char*>(run), file.ctrl_z - file.buffer_pos));
      file.buffer_pos = file.ctrl_z;
      file.at_end = true;
      return 0;
    }
    // Characters past 255 are dropped up to the line's end (append cuts).
    line.append(std::string_view(reinterpret_cast<const char*>(run), length));
    file.buffer_pos += length;
    if (cr != nullptr) {
      ++file.buffer_pos;
      break;
    }
  }
  if (file.buffer_pos == file.buffer_end && !file.at_end) {
    if (int error = Refill(file, fd)) return DosError(error, Doing::kRead);
  }
  if (file.buffer_pos < file.buffer_end && file.buffer[file.buffer_pos] == kLf) ++file.buffer_pos;
  return 0;
}

uint16_t Write(TextFile& file, std::string_view text) {
  if (file.mode != TextFile::Mode::kOutput) return kFileNotOpen;
  int fd = TextDescriptor(file);
  if (fd < 0) return kFileNotOpen;
  while (!text.empty()) {
    std::size_t room = TextFile::kBufferSize - file.buffer_pos;
    std::size_t take = std::min(room, text.size());
    std::memcpy(file.buffer + file.buffer_pos, text.data(), take);
    file.buffer_pos += take;
    text.remove_prefix(take);
    if (file.buffer_pos == TextFile::kBufferSize) {
      if (uint16_t error = FlushBuffer(file, fd)) return error;
    }
  }
  return 0;
}

uint16_t WriteLn(TextFile& file, std::string_view text) {
  // The text and its line end in one go while both fit the buffer.
  if (file.mode == TextFile::Mode::kOutput &&
      text.size() + 2 < TextFile::kBufferSize - file.buffer_pos && TextDescriptor(file) >= 0) {
    std::memcpy(file.buffer + file.buffer_pos, text.data(), text.size());
    file.buffer_pos += text.size();
    file.buffer[file.buffer_pos++] = kCr;
    file.buffer[file.buffer_pos++] = kLf;
    return 0;
  }
  if (uint16_t error = Write(file, text)) return error;
  return Write(file, "\r\n");
}

uint16_t Flush(TextFile& file) {
  int fd = Descriptor(file.handle);
  if (fd < 0) return kFileNotOpen;
  if (file.mode != TextFile::Mode::kOutput) return 0;
  return FlushBuffer(file, fd);
}

uint16_t TextSize(TextFile& file, int32_t& bytes) {
  bytes = 0;
  int fd = Descriptor(file.handle);
  if (fd < 0) return kFileNotOpen;
  Step();
  int64_t size_bytes = 0;
  if (int error = host::FileSize(fd, size_bytes)) return DosError(error, Doing::kRead);
  if (file.mode == TextFile::Mode::kOutput) size_bytes += static_cast<int64_t>(file.buffer_pos);
  bytes = static_cast<int32_t>(std::min<int64_t>(size_bytes, INT32_MAX));
  return 0;
}

uint16_t CloseText(TextFile& file) {
  int fd = Descriptor(file.handle);
  if (fd < 0) {
    file.mode = TextFile::Mode::kClosed;
    file.handle = -1;
    return kFileNotOpen;
  }
  Step();
  uint16_t flush_error = file.mode == TextFile::Mode::kOutput ? FlushBuffer(file, fd) : 0;
  uint16_t close_error = CloseHandle(file.handle);
  file.mode = TextFile::Mode::kClosed;
  file.buffer_pos = 0;
  file.buffer_end = 0;
  return flush_error != 0 ? flush_error : close_error;
}

void CloseAllFiles() {
  for (const OpenFileEntry& entry : OpenFiles()) host::Close(entry.file.fd);
  OpenFiles().clear();
  ForgetRecentHandles();
  ++closes_so_far;
  FailedOpen() = FailedOpenNote{};
}

}  // namespace pc::dos
