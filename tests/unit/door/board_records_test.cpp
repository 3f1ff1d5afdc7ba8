// The host records read back what the board builder wrote, field by field.
#include "door/board_records.h"

#include <gtest/gtest.h>

#include "packer/board_fixture.h"

namespace {

using qs_test::BoardTest;

// Builds a board on disk from a JSON description, loads the raw bytes of its two host files into
// the record types and checks each value through the typed field accessors. Load copies the first
// kSize bytes of a file into a record without converting anything, so a wrong offset or width
// shows up as a wrong value. The end of the test works in the other direction and checks which
// bytes a Set call changes.
template <typename Record>
Record Load(const std::string& bytes) {
  Record record;
  EXPECT_GE(bytes.size(), Record::kSize);
  std::copy_n(bytes.data(), Record::kSize, record.bytes.data());
  return record;
}

TEST_F(BoardTest, RecordsReadEveryFieldAtItsOffset) {
  // The node number becomes the extension of both files read below. The numbers are chosen to show
  // width and sign: 70000 and 115200 don't fit in 16 bits, and -3 and -60 need a signed field.
  BuildBoard(R"({
    "node": "4",
    "config": {"port_irq": 5, "port_vector_text": "$0D", "port_base_text": "$2F8",
               "com_port_number": 2, "status_fore": 14, "status_back": 4,
               "status_alert_fore": 12, "local_colour_off": 1,
               "sysop_macros": ["first", "second"]},
    "drop": {"user_name": "Jane Doe", "user_detail": "Springfield", "conf_access": "AB",
             "security_level": 99, "upload_count": -3, "download_count": 70000,
             "upload_amount": 1.5, "download_amount": 1234567.25, "time_left_secs": -60,
             "message_format": 2, "flag_c": 1, "capture_on": 1, "graphics": "ANS",
             "local_mode": 0, "baud_rate": 115200}
  })");
  auto config = Load<HostConfig>(ReadFile("BBS/CONFIG.4"));
  // The JSON gives neither directory; the builder fills in both with the board's own BBS
  // directory.
  EXPECT_EQ(config.Get(HostConfig::DropDir), Path("BBS"));
  EXPECT_EQ(config.Get(HostConfig::CaptureDir), Path("BBS"));
  EXPECT_EQ(config.Get(HostConfig::PortIrq), 5);
  EXPECT_EQ(config.Get(HostConfig::PortVectorText), "$0D");
  EXPECT_EQ(config.Get(HostConfig::PortBaseText), "$2F8");
  EXPECT_EQ(config.Get(HostConfig::ComPortNumber), 2);
  EXPECT_EQ(config.Get(HostConfig::StatusFore), 14);
  EXPECT_EQ(config.Get(HostConfig::StatusBack), 4);
  EXPECT_EQ(config.Get(HostConfig::StatusAlertFore), 12);
  EXPECT_EQ(config.Get(HostConfig::LocalColourOff), 1);
  // Macros are indexed from 0, so index 1 is the second one. An entry that the JSON leaves out
  // reads as an empty string.
  EXPECT_EQ(config.Get(HostConfig::SysopMacros, 1), "second");
  EXPECT_EQ(config.Get(HostConfig::SysopMacros, 19), "");

  auto drop = Load<Drop>(ReadFile("BBS/SXDOOR.4"));
  EXPECT_EQ(drop.Get(Drop::UserName), "Jane Doe");
  EXPECT_EQ(drop.Get(Drop::UserDetail), "Springfield");
  EXPECT_EQ(drop.Get(Drop::ConfAccess), "AB");
  EXPECT_EQ(drop.Get(Drop::SecurityLevel), 99);
  EXPECT_EQ(drop.Get(Drop::UploadCount), -3);
  EXPECT_EQ(drop.Get(Drop::DownloadCount), 70000);
  EXPECT_EQ(drop.Get(Drop::UploadAmount), 1.5);
  // Both amounts end in a binary fraction, .5 and .25, so they are stored exactly and can be
  // compared without a tolerance.
  EXPECT_EQ(drop.Get(Drop::DownloadAmount), 1234567.25);
  EXPECT_EQ(drop.Get(Drop::TimeLeftSecs), -60);
  EXPECT_EQ(drop.Get(Drop::MessageFormat), 2);
  EXPECT_TRUE(drop.Get(Drop::FlagC));
  EXPECT_FALSE(drop.Get(Drop::FlagS));
  EXPECT_TRUE(drop.Get(Drop::CaptureOn));
  EXPECT_EQ(drop.Get(Drop::Graphics), "ANS");
  EXPECT_FALSE(drop.Get(Drop::LocalMode));
  EXPECT_EQ(drop.Get(Drop::BaudRate), 115200);

  // Writing a field touches its bytes and no others.
  Drop changed = drop;
  // Four different bytes make the order visible: the low byte 0x44 must land at offset 368 and the
  // high byte 0x11 at 371.
  changed.Set(Drop::TimeLeftSecs, 0x11223344);
  changed.Set(Drop::UserName, pc::Text255("A name much longer than the thirty characters"));
  for (std::size_t i = 0; i < Drop::kSize; ++i) {
    // Skips the two fields just written: the name in bytes 0 to 30 and the four bytes of the time.
    // A name longer than its field must not spill into byte 31.
    if (i <= 30 || (i >= 368 && i < 372)) continue;
    ASSERT_EQ(changed.bytes[i], drop.bytes[i]) << "byte " << i;
  }
  EXPECT_EQ(changed.bytes[368], 0x44);
  EXPECT_EQ(changed.bytes[371], 0x11);
  EXPECT_EQ(changed.Get(Drop::UserName), "A name much longer than the th");
}

}  // namespace
