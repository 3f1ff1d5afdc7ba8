// DOS record files: whole records of a fixed size at record number x size,
// read ahead in blocks while records are read one after another. Paths,
// errors and the rules every file follows are dos.h's.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/dos/dos.h"

namespace pc::dos {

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

}  // namespace pc::dos
