/*
 * Explains in one line why a DOS path could not be used, and hands finished lines to the host log.
 * DescribePath cuts and tidies the path for display, finds the host directory it starts from, then
 * follows the components one directory at a time until one fails. The host directory reached so
 * far and its status move forward together, since each lookup needs both. If the last component
 * exists, ExistingFileReason picks the wording from the file's status, the intended use and the
 * DOS error.
 */
#include "pc/dos/sysop_notes.h"

#include <vector>

#include "pc/dos/dos.h"
#include "pc/host/fs/host_fs.h"
#include "pc/host/held_log.h"

namespace pc {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Join(const std::string& dir, std::string_view name) {
  // A root of "/" already ends in a slash, so joining "A" to it gives "/A", not "//A".
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The path as DOS reads it: a doubled separator is one.
std::string Folded(std::string_view dos_path) {
  // The first separator of a run is kept as typed: C:\\A//B becomes C:\A/B.
  std::string shown;
  for (char c : dos_path) {
    if (IsSeparator(c) && !shown.empty() && IsSeparator(shown.back())) continue;
    shown += c;
  }
  return shown;
}

// The components after the start, "." and ".." folded as DOS folds them.
std::vector<std::string_view> Components(std::string_view rest) {
  // The parts are views into the caller's text, which must outlive them. For \A\.\B\..\C the
  // result is A, C; a ".." with nothing before it is ignored.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running up to and including the size lets a path that ends in a separator yield one last empty
  // part, which is dropped; start then passes the size and the loop ends.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view part = rest.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// What is wrong with an existing last component for the use.
std::string ExistingFileReason(const std::string& host_path, const host::FileStatus& status,
                               uint16_t dos_error, PathUse use) {
  if (status.is_directory) return "is a directory";
  if (!status.is_regular) return "is not a regular file";
  // A program to be run is judged by its execute permission alone; the DOS error plays no part.
  if (use == PathUse::kRun) {
    if (host::CheckPermission(host_path, host::Permission::kExecute) != host::FileError::kNone) {
      return "is not executable";
    }
    return "exists and is executable, but did not start";
  }
  // The causes of a refusal are tried in turn and the first that fits is reported; the plain
  // "access denied" remains when none does.
  if (dos_error == dos::kAccessDenied) {
    if (host::CheckPermission(host_path, host::Permission::kRead) != host::FileError::kNone)
      return "may not be read";
    if (host::CheckPermission(host_path, host::Permission::kWrite) != host::FileError::kNone) {
      return "may not be written";
    }
    // The links the door refuses where it writes: someone who may write the
    // directory could point them at another file.
    if (host::IsSymbolicLink(host_path)) {
      return "is a symbolic link, which the door does not write through";
    }
    if (status.link_count > 1) {
      return "has " + std::to_string(status.link_count) +
             " hard links, and the door does not write through a link";
    }
    return "access denied";
  }
  return "exists";
}

}  // namespace

void LogNote(std::string_view text) {
  host::LogLine("quicksift: " + std::string(text));
}

std::string DescribePath(std::string_view dos_path, uint16_t dos_error, PathUse use) {
  // The name ends at its first NUL, so one that begins with NUL counts as empty.
  std::size_t nul = dos_path.find('\0');
  if (nul != std::string_view::npos) dos_path = dos_path.substr(0, nul);
  if (dos_path.empty()) return "an empty file name";
  const std::string shown = Folded(dos_path);

  std::string base;
  std::string mapping;  // how the start of the path was found, for the note
  std::string_view rest = dos_path;
  if (dos_path.size() >= 2 && dos_path[1] == ':' && IsLetter(dos_path[0])) {
    // Drive letters are looked up in upper case, so c: and C: share one mapping.
    char drive = dos_path[0] >= 'a' ? static_cast<char>(dos_path[0] - 'a' + 'A') : dos_path[0];
    if (!dos::DriveMapping(drive, base)) {
      return shown + ": drive " + drive + " has no mapping (QUICKSIFT_DRIVE_" + drive +
             " is not set)";
    }
    mapping = std::string(" (drive ") + drive + " is " + base + ")";
    rest = dos_path.substr(2);
  } else if (IsSeparator(dos_path[0])) {
    base = "/";
  } else {
    if (host::WorkingDirectory(base) != host::FileError::kNone) {
      return shown + ": no working directory";
    }
    mapping = " (a path without a drive starts in the working directory " + base + ")";
  }

  const std::vector<std::string_view> parts = Components(rest);
  std::string dir = base;
  // The host path as far as it was found, then the rest as written.
  auto host_path_from = [&](std::size_t i) {
    std::string path = dir;
    for (; i < parts.size(); ++i) path = Join(path, parts[i]);
    return path;
  };
  auto note = [&](const std::string& host_path, const std::string& reason) {
    std::string text = shown;
    if (host_path != shown) text += " -> " + host_path;
    return text + ": " + reason + mapping;
  };

  host::FileStatus status;
  host::FileError error = host::StatPath(dir, status);
  if (error != host::FileError::kNone || !status.is_directory) {
    return note(host_path_from(0), "no directory " + dir);
  }
  if (parts.empty()) return note(dir, "is a directory");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string actual;
    host::FileStatus found;
    error = host::FindInDirectory(dir, status, parts[i], actual, found);
    if (error != host::FileError::kNone) {
      std::string missing = Join(dir, parts[i]);
      return note(
          host_path_from(i),
          (error == host::FileError::kNotFound ? "no directory " : "cannot search ") + missing);
    }
    // The name the lookup returned is used from here on, not the spelling in the DOS path.
    dir = Join(dir, actual);
    if (!found.is_directory) return note(host_path_from(i + 1), dir + " is not a directory");
    // The next lookup takes the status of the directory it searches, so this must change along
    // with dir.
    status = found;
  }
  std::string actual;
  host::FileStatus found;
  error = host::FindInDirectory(dir, status, parts.back(), actual, found);
  if (error == host::FileError::kNotFound) {
    const std::string path = host_path_from(parts.size() - 1);
    // A link that leads nowhere is found by no stat.
    if (host::IsSymbolicLink(path)) {
      return note(path, dos_error == dos::kAccessDenied
                            ? "is a symbolic link, which the door does not write through"
                            : "is a symbolic link to no file");
    }
    // Access denied for a name that does not exist points to a failed create, so the directory's
    // own write permission is checked.
    if (dos_error == dos::kAccessDenied &&
        host::CheckPermission(dir, host::Permission::kWrite) != host::FileError::kNone) {
      return note(path, "cannot be created: the directory " + dir + " may not be written");
    }
    return note(path, "no such file");
  }
  if (error != host::FileError::kNone)
    return note(host_path_from(parts.size() - 1), "cannot search " + dir);
  std::string host_path = Join(dir, actual);
  return note(host_path, ExistingFileReason(host_path, found, dos_error, use));
}

}  // namespace pc
