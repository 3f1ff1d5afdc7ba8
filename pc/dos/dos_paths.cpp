#include "pc/dos/dos_paths.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/scheduler.h"
#include "pc/dos/dos_errors.h"
#include "pc/host/environment.h"
#include "pc/host/poller.h"

namespace pc::dos {
namespace {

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
  const char* value = host::EnvironmentValue(variable);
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
    if (host::WorkingDirectory(cwd) != host::FileError::kNone) return false;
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
  // The directory's status when last looked at: for kFoldedPrefixTrustNs
  // after that its index names the spellings to open without a stat of the
  // directory (names made meanwhile in another case than the program's are
  // the same rare case as a second spelling of a directory).
  bool has_dir_status = false;
  host::FileStatus dir_status;
  int64_t dir_status_at_ns = 0;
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
constinit uint64_t g_prefix_cache_uses = 0;

// The cache, emptied first when this process changed names since it was built.
std::unordered_map<std::string, CachedPrefix>& CurrentPrefixes() {
  ++g_prefix_cache_uses;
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
    if (host::WorkingDirectory(split.cwd) != host::FileError::kNone) return kPathNotFound;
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
  int64_t resolved_at_ns = 0;   // of a cached one
  bool has_dir_status = false;  // see CachedPrefix
  host::FileStatus dir_status;
  int64_t dir_status_at_ns = 0;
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
    known.resolved_at_ns = it->second.resolved_at_ns;
    known.has_dir_status = it->second.has_dir_status;
    known.dir_status = it->second.dir_status;
    known.dir_status_at_ns = it->second.dir_status_at_ns;
  } else {
    known.dir = LiteralDirectory(split.base, split.parts);
    known.folded = false;
    known.names_exact = true;
    known.has_dir_status = false;
  }
}

// Records how the last name was found in a known directory (which is
// remembered if it was not yet), and the directory's status if it was
// looked at.
void NoteNameFound(const KnownDirectory& known, bool exact,
                   const host::FileStatus* dir_status = nullptr) {
  if (!known.cached) RememberPrefix(known.key, known.dir, false, exact);
  auto& entries = CurrentPrefixes();
  auto it = entries.find(known.key);
  if (it == entries.end()) return;
  it->second.names_exact = exact;
  if (dir_status != nullptr) {
    it->second.has_dir_status = true;
    it->second.dir_status = *dir_status;
    it->second.dir_status_at_ns = CacheNowNs();
  }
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
    host::FileError error = host::StatPath(path, out.status);
    if (error == host::FileError::kNone) {
      out.found = true;
      out.host_path = std::move(path);
      if (!known.cached) NoteNameFound(known, true);
      return Lookup::kDone;
    }
    if (error != host::FileError::kNotFound) {
      ForgetKnownDirectory(known);
      return Lookup::kAfresh;
    }
    exact_missing = true;
  }
  // The name is not there as spelled (or names here usually differ in case):
  // the directory's own status decides whether its index may answer.
  host::FileStatus dir_status;
  if (host::StatPath(known.dir, dir_status) != host::FileError::kNone || !dir_status.is_directory) {
    ForgetKnownDirectory(known);
    return Lookup::kAfresh;
  }
  std::string actual;
  host::FileError error =
      host::FindInDirectory(known.dir, dir_status, last, actual, out.status, exact_missing);
  if (error == host::FileError::kNone) {
    out.found = true;
    out.host_path = JoinHost(known.dir, actual);
  } else if (error == host::FileError::kNotFound) {
    out.found = false;
    out.host_path = JoinHost(known.dir, last);
  } else {
    ForgetKnownDirectory(known);
    return Lookup::kAfresh;
  }
  NoteNameFound(known, error != host::FileError::kNone || actual == last, &dir_status);
  return Lookup::kDone;
}

uint16_t ResolveSplit(const SplitPath& split, Resolved& out) {
  const std::vector<std::string_view>& parts = split.parts;
  const std::size_t exact_parts = split.exact_parts;
  if (exact_parts < parts.size() && ResolveInKnownDirectory(split, out) == Lookup::kDone) return 0;

  std::string dir = split.base;
  for (std::size_t i = 0; i < exact_parts; ++i) dir = JoinHost(dir, parts[i]);
  host::FileStatus dir_status;
  host::FileError error = host::StatPath(dir, dir_status);
  if (error != host::FileError::kNone || !dir_status.is_directory) return kPathNotFound;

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
    if (error == host::FileError::kNotFound || error == host::FileError::kBadPath ||
        (error == host::FileError::kNone && !status.is_directory))
      return kPathNotFound;
    if (error != host::FileError::kNone) return DosError(error, Doing::kLookup);
    dir = JoinHost(dir, actual);
    dir_status = status;
  }
  std::string_view last = parts.back();
  error = host::FindInDirectory(dir, dir_status, last, actual, out.status);
  if (error == host::FileError::kNone || error == host::FileError::kNotFound) {
    std::string key;
    PrefixKey(split.base, parts, key);
    RememberPrefix(key, dir, dir != LiteralDirectory(split.base, parts),
                   error != host::FileError::kNone || actual == last);
  }
  if (error == host::FileError::kNone) {
    out.found = true;
    out.host_path = JoinHost(dir, actual);
    return 0;
  }
  if (error == host::FileError::kNotFound) {
    // A name the program is about to create keeps the case it asked for.
    out.found = false;
    out.host_path = JoinHost(dir, last);
    return 0;
  }
  if (error == host::FileError::kBadPath) return kPathNotFound;
  return DosError(error, Doing::kLookup);
}

// A DOS call takes real time on a PC, and the UART goes on sending while it
// runs. Here the host may block in an open (a slow mount, a file another
// program holds), so output a line holds goes out first, not after the open.
void LetWaitingOutputGo() {
  if (host::OutputWaiting()) host::WriteWaitingOutput();
}

// The directory of the last file opened by the known-directory way: a run
// of opens in one directory (a conference's message texts) takes the same
// way again without taking its path apart and asking the cache, as long as
// nothing has asked the cache since and the drive still maps the same. Where
// the names there differ from the program's in case, the directory's index
// gives the spelling, as long as the status it was checked by is younger
// than kFoldedPrefixTrustNs.
struct LastDirectory {
  bool armed = false;
  std::string dos_dir;      // the DOS path up to and with its last separator
  std::string drive_value;  // the drive's setting then
  std::string host_dir;     // what the directory resolved to, with a '/'
  std::string index_dir;    // host_dir without its '/', as the index knows it
  uint64_t cache_uses = 0;
  uint64_t name_changes = 0;
  bool names_exact = true;  // as in CachedPrefix
  host::FileStatus dir_status;
  // A directory found in other case, or an index's spelling, is trusted as
  // long as the cache would trust it (kFoldedPrefixTrustNs); a directory
  // spelled as the program spells it, holding names spelled so, for good.
  bool trust_ends = false;
  int64_t trusted_until_ns = 0;
};
constinit LastDirectory* g_last_directory = nullptr;

LastDirectory& TheLastDirectory() {
  if (g_last_directory == nullptr) g_last_directory = new LastDirectory;
  return *g_last_directory;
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
  return host::EnvironmentValue(variable);
}

// Opens the file by the last directory's way; false when that way does not
// answer (the full look-up then decides).
bool OpenInLastDirectory(std::string_view path, host::Access access, int& fd, host::Links links,
                         int64_t* size_bytes) {
  LastDirectory& last = TheLastDirectory();
  if (!last.armed || last.cache_uses != g_prefix_cache_uses ||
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
  if (last.trust_ends && CacheNowNs() >= last.trusted_until_ns) return false;
  static std::string spellings[3];  // see EmptySplit
  int count = 1;
  spellings[0].assign(name);
  if (!last.names_exact &&
      !host::IndexedSpellings(last.index_dir, last.dir_status, name, spellings, count)) {
    return false;
  }
  static std::string host_path;  // see EmptySplit
  for (int i = 0; i < count; ++i) {
    host_path = last.host_dir;
    host_path += spellings[i];
    if (host::OpenExisting(host_path, access, fd, links, size_bytes) == host::FileError::kNone)
      return true;
  }
  return false;
}

void ArmLastDirectory(std::string_view path, const KnownDirectory& known, bool names_exact) {
  LastDirectory& last = TheLastDirectory();
  // A drive set relative to the working directory is left to the full way.
  const char* drive = DriveValue(path);
  last.armed = drive != nullptr && drive[0] == '/' && (names_exact || known.has_dir_status);
  if (!last.armed) return;
  last.names_exact = names_exact;
  last.dir_status = known.dir_status;
  last.trust_ends = known.folded || !names_exact;
  last.trusted_until_ns = INT64_MAX;
  if (known.folded) last.trusted_until_ns = known.resolved_at_ns + kFoldedPrefixTrustNs;
  if (!names_exact) {
    last.trusted_until_ns =
        std::min(last.trusted_until_ns, known.dir_status_at_ns + kFoldedPrefixTrustNs);
  }
  last.dos_dir = path.substr(0, AfterLastSeparator(path));
  last.drive_value = drive;
  last.host_dir = known.dir;
  if (last.host_dir.back() != '/') last.host_dir += '/';
  last.index_dir.assign(last.host_dir, 0, last.host_dir.size() - 1);
  last.cache_uses = g_prefix_cache_uses;
  last.name_changes = host::NameChangeCount();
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

}  // namespace

uint16_t Resolve(std::string_view dos_path, Resolved& out) {
  SplitPath& split = EmptySplit();
  if (uint16_t error = Split(dos_path, split)) return error;
  return ResolveSplit(split, out);
}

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

// Opens an existing file. A name spelled as stored is simply opened in its
// known directory: that is the file the full look-up would find (an exact
// name wins), and the host's open takes regular files only, so a directory
// needs no walk of the path a second time. Anything else (another case, a
// missing name, an error) goes through the full look-up.
uint16_t OpenExistingPath(std::string_view path, host::Access access, int& fd, host::Links links,
                          int64_t* size_bytes) {
  LetWaitingOutputGo();
  if (OpenInLastDirectory(path, access, fd, links, size_bytes)) return 0;
  static std::string host_path;  // see EmptySplit
  SplitPath& split = EmptySplit();
  if (uint16_t error = Split(path, split)) return error;
  if (split.exact_parts < split.parts.size()) {
    static KnownDirectory known;  // see EmptySplit
    FindKnownDirectory(split, known);
    host_path = known.dir;
    if (host_path.back() != '/') host_path += '/';
    host_path += split.parts.back();
    if (known.names_exact &&
        host::OpenExisting(host_path, access, fd, links, size_bytes) == host::FileError::kNone) {
      if (!known.cached) NoteNameFound(known, true);
      ArmLastDirectory(path, known, true);
      return 0;
    }
    // Names here differ from the program's in case (a board copied from a
    // DOS disk): the directory's index says how they are spelled, so one
    // open finds the file, without a stat of the directory or of the name.
    if (!known.names_exact && known.has_dir_status &&
        CacheNowNs() - known.dir_status_at_ns < kFoldedPrefixTrustNs) {
      static std::string spellings[3];  // see EmptySplit
      int count = 0;
      if (host::IndexedSpellings(known.dir, known.dir_status, split.parts.back(), spellings,
                                 count)) {
        host_path.resize(host_path.size() - split.parts.back().size());
        const std::size_t dir_size = host_path.size();
        for (int i = 0; i < count; ++i) {
          host_path.resize(dir_size);
          host_path += spellings[i];
          if (host::OpenExisting(host_path, access, fd, links, size_bytes) ==
              host::FileError::kNone) {
            ArmLastDirectory(path, known, false);
            return 0;
          }
        }
      }
    }
  }
  Resolved resolved;
  if (uint16_t error = ResolveSplit(split, resolved)) return error;
  if (!resolved.found) return kFileNotFound;
  if (resolved.status.is_directory) return kAccessDenied;
  return DosError(host::OpenExisting(resolved.host_path, access, fd, links, size_bytes),
                  Doing::kOpen);
}

uint16_t CreatePath(std::string_view path, host::Access access, int& fd, Creation creation) {
  LetWaitingOutputGo();
  Resolved resolved;
  if (uint16_t error = Resolve(path, resolved)) return error;
  if (creation == Creation::kNewOnly) {
    const host::FileError error = host::CreateNew(resolved.host_path, access, fd);
    return error == host::FileError::kExists ? kFileExists : DosError(error, Doing::kOpen);
  }
  // An existing directory of that name cannot be replaced by a file.
  if (resolved.found && resolved.status.is_directory) return kAccessDenied;
  return DosError(host::CreateTruncate(resolved.host_path, access, fd), Doing::kOpen);
}

uint16_t NoteIfFailed(std::string_view path, uint16_t error) {
  if (error != 0) {
    FailedOpen().path.assign(path);
    FailedOpen().error = error;
  }
  return error;
}

void ForgetFailedOpen() {
  FailedOpen() = FailedOpenNote{};
}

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

}  // namespace pc::dos
