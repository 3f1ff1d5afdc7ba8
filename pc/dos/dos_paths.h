// DOS paths on the host file system: taking a DOS path apart, mapping its
// drive, matching each component without regard to letter case, and the
// cache of directories resolved before (see "Resolved directories" in
// dos_paths.cpp); opening and creating a file by its DOS path, for the
// record-file and text-file services. The program sees only dos.h.
//
// Each operation that would be a DOS call is a machine step, so devices keep
// running while the program works on files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos/dos.h"
#include "pc/host/fs/host_fs.h"

namespace pc::dos {

// Whether the last component of the resolved path was found (as opposed to
// kept as written), with its status.
struct Resolved {
  std::string host_path;
  bool found = false;
  host::FileStatus status;
};

// The host path a DOS path names; error 3 as ResolvePath (dos.h) says.
uint16_t Resolve(std::string_view dos_path, Resolved& out);

host::Access AccessOf(OpenMode mode);

// Opens an existing regular file by its DOS path: 2 when it is missing, 5
// when it is a directory or the host refuses.
// `size_bytes`, when given, gets the file's size.
uint16_t OpenExistingPath(std::string_view path, host::Access access, int& fd,
                          host::Links links = host::Links::kFollow, int64_t* size_bytes = nullptr);

enum class Creation : uint8_t { kReplace, kNewOnly };
// Creates the file (see host_fs.h's rules for files): kReplace empties one
// that is there, kNewOnly takes no name that exists (80).
uint16_t CreatePath(std::string_view path, host::Access access, int& fd,
                    Creation creation = Creation::kReplace);

// Keeps the name and error of an open or create that failed, for
// LastFailedOpen; returns error.
uint16_t NoteIfFailed(std::string_view path, uint16_t error);
void ForgetFailedOpen();

}  // namespace pc::dos
