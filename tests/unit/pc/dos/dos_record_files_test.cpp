// DOS record files: whole records, reading ahead in a run, record locks,
// and record numbers past 32 bits.
#include "pc/dos/dos_record_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/drive_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;

using DosRecordFileTest = qs_test::DriveTest;
using Lines = std::vector<std::string>;

TEST_F(DosRecordFileTest, RecordFilesWorkInWholeRecords) {
  dos::RecordFile file;
  ASSERT_EQ(dos::RewriteRecordFile(file, "C:\\USERS.CNF", 4), 0);
  ASSERT_EQ(dos::WriteRecord(file, "aaaa"), 0);
  ASSERT_EQ(dos::WriteRecord(file, "bbbb"), 0);
  ASSERT_EQ(dos::WriteRecord(file, "cccc"), 0);
  ASSERT_EQ(dos::CloseRecordFile(file), 0);
  Put("USERS.CNF", Get("USERS.CNF") + "dd");  // a partial last record

  ASSERT_EQ(dos::ResetRecordFile(file, "C:\\Users.Cnf", 4, dos::OpenMode::kReadWrite,
                                 dos::ShareMode::kDenyNone),
            0);
  EXPECT_EQ(file.share, dos::ShareMode::kDenyNone);
  int32_t count = -1;
  ASSERT_EQ(dos::RecordCount(file, count), 0);
  EXPECT_EQ(count, 3);
  char record[5] = {};
  ASSERT_EQ(dos::SeekRecord(file, 1), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_STREQ(record, "bbbb");
  int32_t position = -1;
  ASSERT_EQ(dos::RecordPosition(file, position), 0);
  EXPECT_EQ(position, 2);
  EXPECT_FALSE(dos::RecordEof(file));
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_TRUE(dos::RecordEof(file)) << "only a partial record is left";
  EXPECT_EQ(dos::ReadRecord(file, record), dos::kDiskReadError);
  EXPECT_EQ(dos::SeekRecord(file, -1), dos::kDiskReadError);

  // Writing at record n lands at n x size.
  ASSERT_EQ(dos::SeekRecord(file, 1), 0);
  ASSERT_EQ(dos::WriteRecord(file, "BBBB"), 0);
  ASSERT_EQ(dos::SeekRecord(file, 5), 0);
  ASSERT_EQ(dos::WriteRecord(file, "ffff"), 0);
  ASSERT_EQ(dos::RecordCount(file, count), 0);
  EXPECT_EQ(count, 6);
  ASSERT_EQ(dos::CloseRecordFile(file), 0);
  std::string stored = Get("USERS.CNF");
  ASSERT_EQ(stored.size(), 24u);
  EXPECT_EQ(stored.substr(0, 14), "aaaaBBBBccccdd");
  EXPECT_EQ(stored.substr(20), "ffff");
}

// Records read one after another are read ahead in blocks; the program must
// not be able to tell: positions, the end, writes in between and another
// program's changes seen under a lock all behave as if each record were
// read from the file when asked for.
TEST_F(DosRecordFileTest, RecordsReadInARunAreTheFilesAsItIsWhenAskedFor) {
  constexpr int kRecords = 2000;  // more than one block of read-ahead
  auto record_at = [](int i) {
    std::string digits = std::to_string(i);
    return std::string(8 - digits.size(), '0') + digits;
  };
  std::string contents;
  for (int i = 0; i < kRecords; ++i) contents += record_at(i);
  Put("HEADERS.DAT", contents);
  dos::RecordFile file;
  ASSERT_EQ(dos::ResetRecordFile(file, "C:\\HEADERS.DAT", 8), 0);
  char record[9] = {};
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(dos::ReadRecord(file, record), 0);
    ASSERT_EQ(record, record_at(i));
  }
  int32_t position = -1;
  ASSERT_EQ(dos::RecordPosition(file, position), 0);
  EXPECT_EQ(position, 10);
  EXPECT_FALSE(dos::RecordEof(file));

  // A write after a run lands at the file's position, and reads after it
  // see it, from this handle and from the file.
  ASSERT_EQ(dos::WriteRecord(file, "WRITTEN!"), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_EQ(std::string(record), record_at(11));
  ASSERT_EQ(dos::SeekRecord(file, 10), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_EQ(std::string(record), "WRITTEN!");
  EXPECT_EQ(Get("HEADERS.DAT").substr(80, 8), "WRITTEN!");

  // Another program changes a record this handle has already read ahead;
  // a lock on it makes the next read take it from the file.
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);  // a run again: 13 and on are held
  dos::RecordFile other;
  ASSERT_EQ(dos::ResetRecordFile(other, "C:\\HEADERS.DAT", 8), 0);
  ASSERT_EQ(dos::SeekRecord(other, 13), 0);
  ASSERT_EQ(dos::WriteRecord(other, "OTHERS!!"), 0);
  ASSERT_EQ(dos::CloseRecordFile(other), 0);
  ASSERT_EQ(dos::LockRecords(file, 13, 1), 0);
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  EXPECT_EQ(std::string(record), "OTHERS!!");
  ASSERT_EQ(dos::UnlockRecords(file, 13, 1), 0);

  // To the end: every record in order, then a short read.
  int next = 14;
  while (!dos::RecordEof(file)) {
    ASSERT_EQ(dos::ReadRecord(file, record), 0);
    ASSERT_EQ(std::string(record), record_at(next)) << next;
    ++next;
  }
  EXPECT_EQ(next, kRecords);
  EXPECT_EQ(dos::ReadRecord(file, record), dos::kDiskReadError);
  ASSERT_EQ(dos::RecordPosition(file, position), 0);
  EXPECT_EQ(position, kRecords);
  ASSERT_EQ(dos::CloseRecordFile(file), 0);
}

TEST_F(DosRecordFileTest, ALockedRecordIsRefusedToEveryOtherHandleUntilUnlockedOrClosed) {
  Put("USERS.CNF", "aaaabbbbcccc");
  dos::RecordFile first;
  dos::RecordFile second;
  ASSERT_EQ(dos::ResetRecordFile(first, "C:\\USERS.CNF", 4), 0);
  ASSERT_EQ(dos::ResetRecordFile(second, "C:\\USERS.CNF", 4), 0);
  ASSERT_EQ(dos::LockRecords(first, 1, 1), 0);
  EXPECT_EQ(dos::LockRecords(second, 1, 1), dos::kLockViolation);
  EXPECT_EQ(dos::LockRecords(second, 0, 2), dos::kLockViolation);
  EXPECT_EQ(dos::LockRecords(second, 2, 1), 0) << "the next record is free";
  ASSERT_EQ(dos::UnlockRecords(first, 1, 1), 0);
  EXPECT_EQ(dos::LockRecords(second, 1, 1), 0);
  EXPECT_EQ(dos::LockRecords(first, 1, 1), dos::kLockViolation);
  ASSERT_EQ(dos::CloseRecordFile(second), 0);
  EXPECT_EQ(dos::LockRecords(first, 1, 1), 0);
  EXPECT_EQ(dos::LockRecords(first, -1, 1), dos::kAccessDenied);

  // Blocks of records: a field's bytes through a file of 1-byte records.
  ASSERT_EQ(dos::ResetRecordFile(second, "C:\\USERS.CNF", 1), 0);
  ASSERT_EQ(dos::SeekRecord(second, 5), 0);
  ASSERT_EQ(dos::WriteBlock(second, "BB", 2), 0);
  char block[6] = {};
  ASSERT_EQ(dos::SeekRecord(second, 4), 0);
  ASSERT_EQ(dos::ReadBlock(second, block, 6), 0);
  EXPECT_EQ(std::string(block, 6), "bBBbcc");
  EXPECT_EQ(dos::ReadBlock(second, block, 6), dos::kDiskReadError) << "only 2 bytes are left";
  ASSERT_EQ(dos::CloseRecordFile(second), 0);
  ASSERT_EQ(dos::CloseRecordFile(first), 0);
}

TEST_F(DosRecordFileTest, RecordNumbersPastWhat32BitsHoldAreTheLargest) {
  Put("BIG.DAT", "");
  std::error_code error;
  fs::resize_file(root_ + "/BIG.DAT", ((uintmax_t{1} << 32) + 5) * 150, error);
  if (error) GTEST_SKIP() << "no sparse file of that size here: " << error.message();
  dos::RecordFile file;
  ASSERT_EQ(dos::ResetRecordFile(file, "C:\\BIG.DAT", 150), 0);
  int32_t count = 0;
  ASSERT_EQ(dos::RecordCount(file, count), 0);
  EXPECT_EQ(count, INT32_MAX);
  ASSERT_EQ(dos::SeekRecord(file, INT32_MAX), 0);
  char record[150];
  ASSERT_EQ(dos::ReadRecord(file, record), 0);
  int32_t position = 0;
  ASSERT_EQ(dos::RecordPosition(file, position), 0);
  EXPECT_EQ(position, INT32_MAX);
  ASSERT_EQ(dos::CloseRecordFile(file), 0);
}

}  // namespace
