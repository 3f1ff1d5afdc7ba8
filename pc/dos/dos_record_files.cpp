// DOS record files: whole records of a fixed size at record number x size,
// read ahead in blocks while records are read one after another.
//
// Each operation that would be a DOS call is a machine step, so devices keep
// running while the program works on files.
#include "pc/dos/dos_record_files.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "pc/core/scheduler.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_handles.h"
#include "pc/dos/dos_paths.h"
#include "pc/host/fs/host_fs.h"
#include "pc/host/fs/host_lock.h"

namespace pc::dos {
namespace {

// Gives back what was read ahead: the descriptor's offset returns to the
// file's position (unless an absolute seek follows anyway), and the next
// read starts afresh.
host::FileError DropReadAhead(OpenFileEntry& entry, bool restore_offset = true) {
  entry.reading_on = false;
  if (entry.ahead == nullptr || entry.ahead->Held() == 0) return host::FileError::kNone;
  const auto held = static_cast<int64_t>(entry.ahead->Held());
  entry.ahead->pos = entry.ahead->end = 0;
  if (!restore_offset) return host::FileError::kNone;
  int64_t offset = 0;
  const host::FileError error = host::CurrentOffset(entry.file.fd, offset);
  return error != host::FileError::kNone ? error : host::SeekTo(entry.file.fd, offset - held);
}

// What was read ahead and not yet handed out (0 for a file without).
int64_t HeldAhead(const OpenFileEntry& entry) {
  return entry.ahead != nullptr ? static_cast<int64_t>(entry.ahead->Held()) : 0;
}

void CloseIfOpen(RecordFile& file) {
  if (Descriptor(file.handle) >= 0) CloseRecordFile(file);
  file.handle = -1;
}

}  // namespace

namespace {

uint16_t OpenRecordFile(RecordFile& file, std::string_view path, uint16_t record_size,
                        OpenMode mode, ShareMode share, host::Links links) {
  CloseIfOpen(file);
  Step();
  int fd = -1;
  int64_t size_bytes = -1;
  if (uint16_t error = OpenExistingPath(path, AccessOf(mode), fd, links, &size_bytes))
    return NoteIfFailed(path, error);
  file.handle = AddFile(fd, size_bytes);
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
  // The first read after the open starts a run too: a file is opened to be
  // read through (the user file, the message headers) far more often than
  // for one record, and a file of one record costs one read either way.
  const bool first_read = entry->untouched;
  entry->untouched = false;
  const std::size_t want = std::size_t{file.record_size} * count;
  auto* out = static_cast<unsigned char*>(records);
  std::size_t got = 0;
  if (ReadAhead* ahead = entry->ahead.get(); ahead != nullptr && ahead->Held() > 0) {
    got = std::min(ahead->Held(), want);
    std::memcpy(out, ahead->bytes.get() + ahead->pos, got);
    ahead->pos += got;
  }
  const bool in_a_run = entry->reading_on;
  entry->reading_on = true;
  if (got == want) return 0;
  const int fd = entry->file.fd;
  if ((!in_a_run && !first_read) || want - got >= ReadAhead::kBytes) {
    // A first read after a seek or a write takes just what it asks for: a
    // record read now and then needs no block behind it.
    std::size_t read = 0;
    if (uint16_t error = DosError(host::ReadFully(fd, out + got, want - got, read), Doing::kRead))
      return error;
    return got + read < want ? kDiskReadError : 0;
  }
  if (entry->ahead == nullptr) entry->ahead = std::make_unique<ReadAhead>();
  ReadAhead& ahead = *entry->ahead;
  while (got < want) {
    std::size_t read = 0;
    if (uint16_t error =
            DosError(host::ReadOnce(fd, ahead.bytes.get(), ReadAhead::kBytes, read), Doing::kRead))
      return error;
    ahead.pos = 0;
    ahead.end = read;
    if (read == 0) return kDiskReadError;  // the end of the file
    const std::size_t take = std::min(read, want - got);
    std::memcpy(out + got, ahead.bytes.get(), take);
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
  entry->untouched = false;
  if (uint16_t error = DosError(DropReadAhead(*entry), Doing::kWrite)) return error;
  std::size_t want = std::size_t{file.record_size} * count;
  std::size_t put = 0;
  if (uint16_t error =
          DosError(host::WriteFully(entry->file.fd, records, want, put), Doing::kWrite))
    return error;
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
  entry->untouched = false;
  // Records read under the lock must come from the file, not from before it.
  if (uint16_t error = DosError(DropReadAhead(*entry), Doing::kRead)) return error;
  const int fd = entry->file.fd;
  int64_t offset_bytes = int64_t{first} * file.record_size;
  int64_t length_bytes = int64_t{count} * file.record_size;
  const host::FileError error = locking == Locking::kLock
                                    ? host::LockRange(fd, offset_bytes, length_bytes)
                                    : host::UnlockRange(fd, offset_bytes, length_bytes);
  if (error == host::FileError::kWouldBlock) return kLockViolation;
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
  int64_t offset_bytes = static_cast<int64_t>(record_number) * file.record_size;
  // Where a file just opened already is.
  if (entry->untouched && offset_bytes == 0) return 0;
  entry->untouched = false;
  DropReadAhead(*entry, false);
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
  if (const OpenFileEntry* entry = FindEntry(file.handle);
      entry != nullptr && entry->untouched && entry->size_at_open >= 0) {
    size_bytes = entry->size_at_open;
  } else if (uint16_t error = DosError(host::FileSize(fd, size_bytes), Doing::kRead)) {
    return error;
  }
  if (file.record_size > 0) count = RecordNumber(size_bytes / file.record_size);
  return 0;
}

namespace {

// The file's position: the descriptor's offset less what is read ahead.
host::FileError FilePosition(int handle, int64_t& offset_bytes) {
  const OpenFileEntry* entry = FindEntry(handle);
  // A handle closed meanwhile: as a bad descriptor, access denied.
  if (entry == nullptr) return host::FileError::kDenied;
  if (entry->untouched) {
    offset_bytes = 0;
    return host::FileError::kNone;
  }
  if (const host::FileError error = host::CurrentOffset(entry->file.fd, offset_bytes);
      error != host::FileError::kNone) {
    return error;
  }
  offset_bytes -= HeldAhead(*entry);
  return host::FileError::kNone;
}

}  // namespace

uint16_t RecordPosition(RecordFile& file, int32_t& position) {
  position = 0;
  if (Descriptor(file.handle) < 0) return kFileNotOpen;
  Step();
  int64_t offset_bytes = 0;
  if (uint16_t error = DosError(FilePosition(file.handle, offset_bytes), Doing::kRead))
    return error;
  if (file.record_size > 0) position = RecordNumber(offset_bytes / file.record_size);
  return 0;
}

bool RecordEof(RecordFile& file) {
  int fd = Descriptor(file.handle);
  if (fd < 0) return true;
  Step();
  int64_t offset_bytes = 0;
  int64_t size_bytes = 0;
  if (const OpenFileEntry* entry = FindEntry(file.handle);
      entry != nullptr && entry->untouched && entry->size_at_open >= 0) {
    return file.record_size > entry->size_at_open;
  }
  if (FilePosition(file.handle, offset_bytes) != host::FileError::kNone ||
      host::FileSize(fd, size_bytes) != host::FileError::kNone)
    return true;
  return offset_bytes + file.record_size > size_bytes;
}

uint16_t CloseRecordFile(RecordFile& file) {
  if (Descriptor(file.handle) >= 0) Step();
  return CloseHandle(file.handle);
}

}  // namespace pc::dos
