// DOS services: the command line, the environment, interrupt vectors
// (INT 21h functions 25h and 35h), and files.
//
// Paths are DOS paths: '\' and '/' both separate, a doubled separator counts
// as one, "X:" names a drive mapped by QUICKSIFT_DRIVE_X to a host directory,
// and each component is matched without regard to letter case (a name the
// program creates keeps the case it was given). A path without a drive is a
// host path, absolute or relative to the working directory. The directory a
// path resolved to is remembered and checked again on every use (a rename or
// removal by another program is seen at once); only a second name differing
// in case alone, made beside one found in other case, may go unseen for up
// to 0.1 s.
//
// Every file operation returns a DOS error number, 0 on success:
//   2 file not found, 3 path not found, 4 too many open files,
//   5 access denied, 32 sharing violation, 33 lock violation,
//   80 file exists, 100 read short (disk read error),
//   101 write short (disk write error), 103 file not open.
//
// Only regular files are opened: a directory, a FIFO, a device or a socket
// in a file's place is 5, and no open waits for anything. Creating or
// emptying a file never goes through a symbolic link as the path's last
// component (5), and a file the program creates can be read and written by
// the host user the program runs as, and by nobody else.
// An operation that fails leaves no error pending for later ones. The
// program decides which failures are fatal (runtime.h's CheckIo).
//
// The services live in rooms of their own: dos.cpp (command line,
// environment, date and time, vectors), dos_paths (mapping a DOS path to the
// host and its cache; the attributes, erasing and mapping below), the record
// files (dos_record_files.h) and the text files (dos_text_files.h), and
// below them the open-file table (dos_handles) and the error numbers
// (dos_errors).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/core/memory.h"
#include "pc/core/pstring.h"

namespace pc::dos {

inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kSharingViolation = 32;
inline constexpr uint16_t kLockViolation = 33;
inline constexpr uint16_t kFileExists = 80;
inline constexpr uint16_t kDiskReadError = 100;
inline constexpr uint16_t kDiskWriteError = 101;
inline constexpr uint16_t kFileNotOpen = 103;

// --- Command line and environment ---
void SetCommandLine(int argc, const char* const* argv);
int ParamCount();                 // arguments after the program name
std::string ParamStr(int index);  // 0 = program name; past the end: empty
// Value of an environment variable looked up under its upper-case name;
// empty when unset.
std::string GetEnv(std::string_view name);

// --- Date and time (INT 21h 2Ah / 2Ch) ---
// The date is the host's local date; the time of day is the machine
// clock's, as DOS keeps it from the BIOS tick count.
void GetDate(uint16_t& year, uint8_t& month, uint8_t& day);
void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);

// --- Interrupt vectors (INT 21h 35h / 25h) ---
// As the run-time's Dos unit gives them; the serial driver calls INT 21h
// itself, tests call these.
FarPtr GetIntVec(uint8_t number);
void SetIntVec(uint8_t number, FarPtr handler);

// Installs the INT 21h service routine: function 25h sets vector AL to
// DS:DX, 35h returns vector AL in ES:BX; any other function returns with
// the carry set and AX = 1 (invalid function). Called when the machine boots.
void InstallDos();

// --- How a file is opened (record and text files alike) ---
enum class OpenMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };
enum class ShareMode : uint8_t {
  kCompatibility = 0x00,
  kDenyAll = 0x10,
  kDenyWrite = 0x20,
  kDenyRead = 0x30,
  kDenyNone = 0x40,
};

// --- File attributes ---
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeId = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
// A directory has kAttrDirectory; a file kAttrArchive, and kAttrReadOnly
// when its owner may not write it. 2 when the file is missing, 3 when a
// directory on the way is.
uint16_t GetFileAttr(std::string_view path, uint8_t& attributes);

// Removes a file; a directory is 5.
uint16_t EraseFile(std::string_view path);

// --- Mapping (also used by the batch-file interpreter) ---
// The host path a DOS path names: existing components matched without
// regard to case, a missing last component kept as written. "." and ".."
// are folded by name before anything is looked up, and ".." at a drive's
// root stays there, so no path leads out of a mapped drive. A path is cut at
// a NUL, as DOS reads it. Error 3 when a drive is not mapped, a directory on
// the way does not exist or is a file, or the path is empty.
uint16_t ResolvePath(std::string_view dos_path, std::string& host_path);
// The host directory drive `letter` is mapped to (QUICKSIFT_DRIVE_X, made
// absolute, without trailing slashes); false when the drive has no mapping.
bool DriveMapping(char letter, std::string& root);
// The name and DOS error of the last open or create that failed, for the
// note that goes with a run-time error about it; false before any failed.
bool LastFailedOpen(std::string& dos_path, uint16_t& error);

// Closes every file left open (used when the machine is reset). Text not
// yet written out of a file's buffer is lost, as when a DOS program ends
// without closing its files; the records' handles then report 103.
void CloseAllFiles();

}  // namespace pc::dos
