// DOS text files: lines read up to their CR as the run-time reads them,
// written through a buffer with CR LF line ends. Paths, errors and the rules
// every file follows are dos.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/core/pstring.h"
#include "pc/dos/dos.h"

namespace pc::dos {

// Reading: a line is read up to its CR (an LF right after the CR is skipped,
// a lone LF is an ordinary character); a line longer than 255 characters
// keeps its first 255 and the rest of it is dropped; the text ends at the
// physical end of the file or at the first Ctrl-Z (1Ah).
// Writing: buffered; WriteLn ends a line with CR LF.
struct TextFile {
  int handle = -1;  // -1 while closed; see RecordFile (dos_record_files.h)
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

}  // namespace pc::dos
