// DOS text files: lines read up to their CR as the run-time reads them,
// written through a buffer with CR LF line ends.
//
// Each operation that would be a DOS call is a machine step, so devices keep
// running while the program works on files.
#include "pc/dos/dos_text_files.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/ascii.h"
#include "pc/core/scheduler.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_handles.h"
#include "pc/dos/dos_paths.h"
#include "pc/host/fs/host_fs.h"
#include "pc/host/fs/host_lock.h"

namespace pc::dos {
namespace {

// The descriptor of a text file's handle; looked up in the table again only
// once a file has been closed since the last look.
inline int TextDescriptor(TextFile& file) {
  if (file.known_closes == g_closes_so_far) return file.known_fd;
  const int fd = Descriptor(file.handle);
  if (fd >= 0) {
    file.known_fd = fd;
    file.known_closes = g_closes_so_far;
  }
  return fd;
}

using ascii::kCr;
using ascii::kCtrlZ;
using ascii::kLf;
// Appending looks for an end-of-file mark only this far back from the end.
constexpr int64_t kAppendScanBytes = 128;

// Writes out a text file's pending bytes. On failure they are dropped.
uint16_t FlushBuffer(TextFile& file, int fd) {
  if (file.buffer_pos == 0) return 0;
  Step();
  std::size_t put = 0;
  const host::FileError error = host::WriteFully(fd, file.buffer, file.buffer_pos, put);
  std::size_t pending = file.buffer_pos;
  file.buffer_pos = 0;
  file.moved_bytes += static_cast<int64_t>(put);
  if (error != host::FileError::kNone) return DosError(error, Doing::kWrite);
  return put < pending ? kDiskWriteError : 0;
}

// Where an output buffer is next written out: when it is full, or earlier
// after a Flush, so that the writes out after it start on multiples of the
// buffer's size again (a write that straddles them costs the host's page
// cache more).
std::size_t OutputLimit(const TextFile& file) {
  constexpr auto kSize = static_cast<int64_t>(TextFile::kBufferSize);
  return static_cast<std::size_t>(kSize - file.moved_bytes % kSize);
}

// One read of the next bytes of an input text. Fewer bytes than asked means
// the end of the file has been read, and so does reaching the size it had
// when opened, so at_end is set and the file is not asked again: every open
// file is a regular one, where one read tells that (the end it finds is the
// end for this open, as the size in a DOS file handle is; text another
// program appends later is seen when the file is opened again).
host::FileError ReadText(TextFile& file, int fd, unsigned char* into, std::size_t room,
                         std::size_t& got) {
  Step();
  const host::FileError error = host::ReadOnce(fd, into, room, got);
  file.moved_bytes += static_cast<int64_t>(got);
  if (error == host::FileError::kNone && (got < room || file.moved_bytes == file.size_at_open))
    file.at_end = true;
  return error;
}

// Fills an input buffer that has been used up.
host::FileError Refill(TextFile& file, int fd) {
  std::size_t got = 0;
  file.buffer_pos = 0;
  file.buffer_end = 0;
  const host::FileError error = ReadText(file, fd, file.buffer, TextFile::kBufferSize, got);
  file.buffer_end = got;
  // One look for the end-of-text mark per buffer, not one per line.
  const void* mark = std::memchr(file.buffer, kCtrlZ, got);
  file.ctrl_z =
      mark != nullptr
          ? static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - file.buffer)
          : got;
  return error;
}

uint16_t OpenText(TextFile& file, int fd, TextFile::Mode mode, int64_t size_bytes = 0) {
  file.handle = AddFile(fd);
  file.size_at_open = size_bytes;
  file.moved_bytes = 0;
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

}  // namespace

uint16_t ResetText(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  Step();
  int fd = -1;
  int64_t size_bytes = 0;
  if (uint16_t error =
          OpenExistingPath(path, host::Access::kRead, fd, host::Links::kFollow, &size_bytes))
    return NoteIfFailed(path, error);
  return OpenText(file, fd, TextFile::Mode::kInput, size_bytes);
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
  if (uint16_t error = Resolve(path, resolved)) return NoteIfFailed(path, error);
  int fd = -1;
  const host::FileError error = host::CreateLocked(resolved.host_path, fd);
  if (error == host::FileError::kBusy) return kSharingViolation;
  if (error != host::FileError::kNone) return NoteIfFailed(path, DosError(error, Doing::kOpen));
  return OpenText(file, fd, TextFile::Mode::kOutput);
}

uint16_t AppendText(TextFile& file, std::string_view path) {
  CloseIfOpen(file);
  Step();
  int fd = -1;
  if (uint16_t error =
          OpenExistingPath(path, host::Access::kReadWrite, fd, host::Links::kRefuseAll))
    return NoteIfFailed(path, error);
  // An editor or an older DOS program may have ended the text with Ctrl-Z;
  // text appended after it would be invisible to every reader.
  int64_t size_bytes = 0;
  host::FileError error = host::FileSize(fd, size_bytes);
  int64_t tail_start = std::max<int64_t>(0, size_bytes - kAppendScanBytes);
  unsigned char tail[kAppendScanBytes];
  std::size_t got = 0;
  if (error == host::FileError::kNone) error = host::SeekTo(fd, tail_start);
  if (error == host::FileError::kNone) error = host::ReadFully(fd, tail, sizeof tail, got);
  int64_t end_bytes = size_bytes;
  if (error == host::FileError::kNone) {
    const unsigned char* mark = std::find(tail, tail + got, kCtrlZ);
    if (mark != tail + got) {
      end_bytes = tail_start + (mark - tail);
      error = host::Truncate(fd, end_bytes);
    }
  }
  if (error == host::FileError::kNone) error = host::SeekTo(fd, end_bytes);
  if (error != host::FileError::kNone) {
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
    if (Refill(file, fd) != host::FileError::kNone) return true;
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
      if (uint16_t error = DosError(Refill(file, fd), Doing::kRead)) return error;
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
    if (uint16_t error = DosError(Refill(file, fd), Doing::kRead)) return error;
  }
  if (file.buffer_pos < file.buffer_end && file.buffer[file.buffer_pos] == kLf) ++file.buffer_pos;
  return 0;
}

uint16_t Write(TextFile& file, std::string_view text) {
  if (file.mode != TextFile::Mode::kOutput) return kFileNotOpen;
  int fd = TextDescriptor(file);
  if (fd < 0) return kFileNotOpen;
  while (!text.empty()) {
    const std::size_t limit = OutputLimit(file);
    std::size_t take = std::min(limit - file.buffer_pos, text.size());
    std::memcpy(file.buffer + file.buffer_pos, text.data(), take);
    file.buffer_pos += take;
    text.remove_prefix(take);
    if (file.buffer_pos == limit) {
      if (uint16_t error = FlushBuffer(file, fd)) return error;
    }
  }
  return 0;
}

uint16_t WriteLn(TextFile& file, std::string_view text) {
  // The text and its line end in one go while both fit the buffer.
  if (file.mode == TextFile::Mode::kOutput &&
      text.size() + 2 < OutputLimit(file) - file.buffer_pos && TextDescriptor(file) >= 0) {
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
  if (uint16_t error = DosError(host::FileSize(fd, size_bytes), Doing::kRead)) return error;
  if (file.mode == TextFile::Mode::kOutput) size_bytes += static_cast<int64_t>(file.buffer_pos);
  bytes = static_cast<int32_t>(std::min<int64_t>(size_bytes, INT32_MAX));
  return 0;
}

uint16_t ReadTextBytes(TextFile& file, unsigned char* into, std::size_t room, std::size_t& got) {
  got = 0;
  if (file.mode != TextFile::Mode::kInput) return kFileNotOpen;
  const int fd = TextDescriptor(file);
  if (fd < 0) return kFileNotOpen;
  if (file.at_end || room == 0) return 0;
  return DosError(ReadText(file, fd, into, room, got), Doing::kRead);
}

uint16_t TextOutputSpace(TextFile& file, unsigned char*& space, std::size_t& room) {
  space = nullptr;
  room = 0;
  if (file.mode != TextFile::Mode::kOutput) return kFileNotOpen;
  const int fd = TextDescriptor(file);
  if (fd < 0) return kFileNotOpen;
  uint16_t error = 0;
  if (file.buffer_pos == OutputLimit(file)) error = FlushBuffer(file, fd);
  space = file.buffer + file.buffer_pos;
  room = OutputLimit(file) - file.buffer_pos;
  return error;
}

uint16_t CommitTextOutput(TextFile& file, std::size_t count) {
  if (file.mode != TextFile::Mode::kOutput) return kFileNotOpen;
  const int fd = TextDescriptor(file);
  if (fd < 0) return kFileNotOpen;
  file.buffer_pos = std::min(file.buffer_pos + count, OutputLimit(file));
  return file.buffer_pos == OutputLimit(file) ? FlushBuffer(file, fd) : 0;
}

int64_t TextBytesWritten(const TextFile& file) {
  if (file.mode != TextFile::Mode::kOutput) return 0;
  return file.moved_bytes + static_cast<int64_t>(file.buffer_pos);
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

}  // namespace pc::dos
