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
// host and its cache), dos_record_files, dos_text_files, and below them the
// open-file table (dos_handles) and the error numbers (dos_errors).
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

// --- Record files: whole records of a fixed size at record number x size ---
enum class OpenMode : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };
enum class ShareMode : uint8_t {
  kCompatibility = 0x00,
  kDenyAll = 0x10,
  kDenyWrite = 0x20,
  kDenyRead = 0x30,
  kDenyNone = 0x40,
};

// Handles are numbers of this module's open-file table, never reused, so a
// record that outlived its file (CloseAllFiles) reports 103 instead of
// reaching a file opened later.
struct RecordFile {
  int handle = -1;  // -1 while closed
  uint16_t record_size = 0;
  OpenMode mode = OpenMode::kReadWrite;
  // Recorded as asked; the host does no locking.
  ShareMode share = ShareMode::kCompatibility;
};

// Opens an existing file (a record already open is closed first).
uint16_t ResetRecordFile(RecordFile& file, std::string_view path, uint16_t record_size,
                         OpenMode mode = OpenMode::kReadWrite,
                         ShareMode share = ShareMode::kCompatibility);
// Opens an existing file for reading and writing as ResetRecordFile does,
// but never through a link as the last component (5): for a file the
// program rewrites in place in a directory that others may write.
uint16_t UpdateRecordFile(RecordFile& file, std::string_view path, uint16_t record_size);
// Creates the file empty (an existing one is replaced), open for reading and
// writing; the door never creates a record file, tests do.
uint16_t RewriteRecordFile(RecordFile& file, std::string_view path, uint16_t record_size);
// Creates the file only when nothing of that name exists, not even a link
// (INT 21h function 5Bh): 80 otherwise.
uint16_t CreateNewRecordFile(RecordFile& file, std::string_view path, uint16_t record_size);
// Reads the next whole record; fewer bytes than a record is 100.
uint16_t ReadRecord(RecordFile& file, void* record);
// Writes one whole record at the current position; a short write is 101.
uint16_t WriteRecord(RecordFile& file, const void* record);
// Reads or writes `count` whole records from the position on (BlockRead,
// BlockWrite); short is 100 or 101 as above.
uint16_t ReadBlock(RecordFile& file, void* records, uint16_t count);
uint16_t WriteBlock(RecordFile& file, const void* records, uint16_t count);
// Locks `count` records from record `first` (INT 21h function 5Ch) against
// every other program that locks them, on this host or another: 33 while
// another holds any of them. Never waits. A lock lasts until it is unlocked
// or the file closed.
uint16_t LockRecords(RecordFile& file, int32_t first, int32_t count);
uint16_t UnlockRecords(RecordFile& file, int32_t first, int32_t count);
// Any record number from 0 on, also past the end; a negative one is 100.
uint16_t SeekRecord(RecordFile& file, int32_t record_number);
// Whole records in the file (a partial last record does not count); a file
// of more records than 32 bits count gives 2^31 - 1.
uint16_t RecordCount(RecordFile& file, int32_t& count);
// Record number of the current position, as far as 2^31 - 1 (tests check
// where a read or seek left it).
uint16_t RecordPosition(RecordFile& file, int32_t& position);
// True when no whole record is left to read from the position (also when
// the file is not open).
bool RecordEof(RecordFile& file);
uint16_t CloseRecordFile(RecordFile& file);

// --- Text files ---
// Reading: a line is read up to its CR (an LF right after the CR is skipped,
// a lone LF is an ordinary character); a line longer than 255 characters
// keeps its first 255 and the rest of it is dropped; the text ends at the
// physical end of the file or at the first Ctrl-Z (1Ah).
// Writing: buffered; WriteLn ends a line with CR LF.
struct TextFile {
  int handle = -1;  // -1 while closed; see RecordFile
  enum class Mode : uint8_t { kClosed, kInput, kOutput } mode = Mode::kClosed;
  // A message text or the packet's output in one system call as a rule: the
  // packet goes out in writes of this size (fewer calls than 64 KB writes,
  // and a 64 KB text is seldom cut at the buffer's end).
  static constexpr std::size_t kBufferSize = 256 * 1024;
  unsigned char buffer[kBufferSize];
  std::size_t buffer_pos = 0;  // input: next byte; output: bytes pending
  std::size_t buffer_end = 0;  // input: bytes in the buffer
  std::size_t ctrl_z = 0;      // input: the buffer's first Ctrl-Z (buffer_end: none)
  bool at_end = false;         // input: nothing past the buffer to read, or Ctrl-Z reached
  // Input: the file's size when it was opened, and the bytes read since.
  // Output: the bytes written out since the open, so that after a Flush the
  // buffer fills only up to the next multiple of its size and every later
  // write out starts on such a boundary again.
  int64_t size_at_open = 0;
  int64_t moved_bytes = 0;
  // The host descriptor as last found for the handle, good while no file has
  // been closed since (checked on every line, so not looked up each time).
  int known_fd = -1;
  uint32_t known_closes = 0;
};

uint16_t ResetText(TextFile& file, std::string_view path);    // open for reading
uint16_t RewriteText(TextFile& file, std::string_view path);  // create for writing
// Creates a new, empty file for writing that is this program's alone for as
// long as it stays open (deny-all sharing): another program asking for it
// the same way meanwhile gets 32 and changes nothing. A file of that name
// that no running program holds is replaced.
uint16_t RewriteTextExclusive(TextFile& file, std::string_view path);
// Opens for writing at the end, never through a symbolic link as the last
// component nor to a file with a second hard link (5). Before that, the file is cut at the first
// Ctrl-Z found within its last 128 bytes, if there is one.
uint16_t AppendText(TextFile& file, std::string_view path);
// True when no further line can be read (the end or a Ctrl-Z), also when
// the file is not open for reading.
bool TextEof(TextFile& file);
// Past the end the line is empty and the result 0. A read error is 100.
uint16_t ReadLn(TextFile& file, Text255& line);
// Operations on a file not open in the needed direction are 103. When the
// buffer cannot be written out its bytes are dropped with the error (101 for
// a full disk or a short write), so the next operation starts clean.
uint16_t Write(TextFile& file, std::string_view text);
uint16_t WriteLn(TextFile& file, std::string_view text);
uint16_t Flush(TextFile& file);
// The size of an open text file in bytes, with what is still in its buffer
// (as a seek to its end would tell after a flush).
uint16_t TextSize(TextFile& file, int32_t& bytes);
// The bytes written through this open so far, its buffer included, without
// asking the file (0 for a file not open for writing): the position of a
// file this open created, as the program counts it.
int64_t TextBytesWritten(const TextFile& file);
uint16_t CloseText(TextFile& file);

// Block transfers, for a program that copies a text through its own memory
// instead of line by line (a DOS read or write of any length).
// ReadTextBytes reads the next bytes of an input text into `into`, at most
// `room`, as they are: Ctrl-Z is not looked for, and `got` is 0 once the end
// of the file is reached. For a text that is not read by lines meanwhile.
uint16_t ReadTextBytes(TextFile& file, unsigned char* into, std::size_t room, std::size_t& got);
// The free part of an output text's buffer, up to where it is next written
// out (`room` is never 0: a full buffer is written out first, and a failure
// of that is returned, the space given all the same). Bytes put there count
// once CommitTextOutput is told how many; nothing else may write the file
// in between.
uint16_t TextOutputSpace(TextFile& file, unsigned char*& space, std::size_t& room);
uint16_t CommitTextOutput(TextFile& file, std::size_t count);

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
