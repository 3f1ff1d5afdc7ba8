// The sysop's status line.
#include "display/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_fixture.h"
#include "door/door_state.h"
#include "pc/runtime/heap.h"

namespace {

using qs_test::DoorTest;

// Fills the configuration and the caller's record with known values, draws parts of the two-row
// status line and reads the text and attributes back from the screen. DrawStatusLine takes its
// data from DoorState, so a test changes a field first and then draws. The fields are padded to
// fixed widths, which lets a test compare a whole field with its trailing spaces. The padding
// functions are tested by themselves at the end.
class StatusLineTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    HostConfig& c = DoorState.HostConfig;
    // Background 1 with foreground 0x0F gives the normal attribute 0x1F, and with the alert
    // foreground 0x0E it gives 0x1E.
    c.Set(HostConfig::StatusFore, 0x0F);
    c.Set(HostConfig::StatusBack, 0x01);
    c.Set(HostConfig::StatusAlertFore, 0x0E);
    Drop& d = DoorState.Drop;
    d.Set(Drop::UserName, "John Caller");
    d.Set(Drop::UserDetail, "Springfield");
    d.Set(Drop::SecurityLevel, 20);
    d.Set(Drop::ConfAccess, "gr1");
    d.Set(Drop::UploadAmount, 12345.0);
    d.Set(Drop::UploadCount, 17);
    d.Set(Drop::DownloadAmount, 2.5);
    d.Set(Drop::DownloadCount, -1);
    d.Set(Drop::TimeLeftSecs, 125);
    d.Set(Drop::CaptureOn, true);
    DoorState.GraphicsMode = "ASC";
  }
  static std::string Text(int col, int row, int width) {
    std::string s;
    for (int x = col; x < col + width; ++x) s.push_back(CharAt(x, row));
    return s;
  }
};

TEST_F(StatusLineTest, TheWholeLineLaysOutEveryField) {
  // Has to come before kWhole, which draws the fields but not the gaps between them; column 29 has
  // its colour from this call.
  DrawStatusLine(StatusLinePart::kBlankBar);
  DrawStatusLine(StatusLinePart::kWhole);
  EXPECT_EQ(Text(1, 1, 28), "John Caller                 ");
  EXPECT_EQ(Text(30, 1, 12), "SecLvl:[20 ]");
  EXPECT_EQ(Text(43, 1, 17), "Left: 2          ");
  EXPECT_EQ(Text(61, 1, 14), "Flags:[ascQf-]");
  EXPECT_EQ(Text(1, 2, 28), "Springfield                 ");
  EXPECT_EQ(Text(30, 2, 12), "CnfAxs:[GR1]");
  EXPECT_EQ(Text(43, 2, 19), "UL:12345(17)       ");
  // 2.5 rounds away from zero.
  EXPECT_EQ(Text(62, 2, 19), "DL:3(-1)           ");
  // The free heap isn't a fixed number, so the expected text is worked out here the way the line
  // shows it: thousands of bytes, set to the right in columns 76 to 80.
  std::string kb = std::to_string(pc::HeapFreeTotal() / 1000) + "kb";
  EXPECT_EQ(Text(76, 1, 5), std::string(5 - kb.size(), ' ') + kb);
  EXPECT_EQ(AttrAt(29, 1), 0x1F);  // a gap keeps the blank bar
  EXPECT_EQ(AttrAt(80, 2), 0x1F);
}

TEST_F(StatusLineTest, PagedCallersNameBlinksInTheAlertColourAlone) {
  DoorState.Drop.Set(Drop::PagedSysop, true);
  DrawStatusLine(StatusLinePart::kWhole);
  EXPECT_EQ(AttrAt(1, 1), 0x1E | 0x80);
  // Column 28 is padding after the name, so the blink covers the whole field and not just the
  // letters.
  EXPECT_EQ(AttrAt(28, 1), 0x1E | 0x80);
  EXPECT_EQ(AttrAt(1, 2), 0x1F);
  EXPECT_EQ(AttrAt(30, 1), 0x1F);
}

TEST_F(StatusLineTest, ALongNameIsCutAndMinutesTruncate) {
  DoorState.Drop.Set(Drop::UserName, "Bartholomew Featherstonehaugh-Smythe");
  DoorState.Drop.Set(Drop::TimeLeftSecs, 59);
  DrawStatusLine(StatusLinePart::kWhole);
  // The name field holds 28 characters, and the space at column 29 shows that the cut name doesn't
  // run into the gap. The 59 seconds set above are less than a full minute and show as 0.
  EXPECT_EQ(Text(1, 1, 29), "Bartholomew Featherstonehaug ");
  EXPECT_EQ(Text(43, 1, 8), "Left: 0 ");
}

TEST_F(StatusLineTest, TheRefreshDrawsMinutesAndMemoryOnlyAndNeedsAName) {
  DrawStatusLine(StatusLinePart::kTimeAndMemory);
  EXPECT_EQ(Text(43, 1, 7), "Left: 2");
  EXPECT_EQ(Text(1, 1, 4), std::string(4, ' '));
  EXPECT_EQ(Text(61, 1, 4), std::string(4, ' '));

  // Removes the "Left: 2" drawn above. Otherwise the old text would still be there and hide
  // whether the refresh skipped the minutes for an empty name. Memory is drawn even then.
  DrawStatusLine(StatusLinePart::kCleared);
  DoorState.Drop.Set(Drop::UserName, "");
  DrawStatusLine(StatusLinePart::kTimeAndMemory);
  EXPECT_EQ(Text(43, 1, 4), std::string(4, ' '));
  EXPECT_NE(Text(76, 1, 5), std::string(5, ' '));
  EXPECT_EQ(AttrAt(1, 1), 0x00);
}

TEST(StatusLinePadding, PadsAndCutsAtMostFiftyWide) {
  EXPECT_EQ(PadLeft("65kb", 5), " 65kb");
  EXPECT_EQ(PadLeft("655kb", 5), "655kb");
  // Text that is too long loses its end, not its start, although the padding goes on the left.
  EXPECT_EQ(PadLeft("123456", 5), "12345");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  // The width 200 is lowered to 50 first, and the 60 characters are then cut to that.
  EXPECT_EQ(PadRight(pc::Text255(std::string(60, 'x')), 200).size(), 50u);
}

}  // namespace
