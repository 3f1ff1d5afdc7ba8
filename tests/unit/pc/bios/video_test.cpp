// The video BIOS and the display status register.
#include <gtest/gtest.h>

#include <cstdint>

#include "pc/bios/bios.h"
#include "pc/bios/bios_video.h"
#include "pc/bios/cga_status.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/ports.h"
#include "pc/core/software_interrupts.h"
#include "pc/machine.h"
#include "pc/machine_fixture.h"

namespace {

using pc::bios::VideoAdapter;

// Exercises INT 10h and the display status port against the video memory, data area and cursor
// state they share. The fixture boots a VGA, and tests that need another adapter boot again.
// Requests go in through Call, and the results are read back from returned registers, from memory
// or from the cursor accessors. The status tests work on the beam's position in time, first as
// plain arithmetic and then through the port, with the clock moved by hand or left standing.
class VideoBiosTest : public qs_test::VideoMachineTest {
 protected:
  void SetUp() override { BootWith(VideoAdapter::kVga); }

  static pc::Registers Call(pc::Registers regs) {
    pc::Intr(0x10, regs);
    return regs;
  }
};

TEST_F(VideoBiosTest, BootClearsTheTextScreenAndFillsTheDataArea) {
  struct Case {
    VideoAdapter adapter;
    uint8_t rows;
    uint16_t segment;
    uint8_t mode;
    uint8_t cursor_start, cursor_end;
  };
  const Case cases[] = {
      {VideoAdapter::kVga, 25, 0xB800, 3, 6, 7},
      {VideoAdapter::kCga, 25, 0xB800, 3, 6, 7},
      {VideoAdapter::kVga, 50, 0xB800, 3, 6, 7},
      {VideoAdapter::kMono, 25, 0xB000, 7, 11, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "adapter " << static_cast<int>(c.adapter) << " rows " << int{c.rows});
    // Leftovers in video memory from before the boot must go.
    pc::ClearMemory();
    // The leftover must be in memory before the services are installed, so this test goes through
    // the boot steps itself. Cell 0 would still read 0x4141 if the installation did not clear the
    // screen.
    pc::WriteWord(pc::FarPtr{c.segment, 0}, 0x4141);
    pc::ResetCpu();
    pc::bios::InstallVideoServices({.video = c.adapter, .screen_rows = c.rows});

    EXPECT_EQ(pc::bios::VideoSegment(), c.segment);
    EXPECT_EQ(pc::bios::ScreenRows(), c.rows);
    // Each cell is two bytes, a character and its attribute, and 0x0720 is a space in attribute 7.
    // With 50 rows that makes 4000 cells, the last at offset 7998.
    for (uint16_t cell = 0; cell < c.rows * 80; ++cell) {
      ASSERT_EQ(pc::ReadWord(pc::FarPtr{c.segment, static_cast<uint16_t>(cell * 2)}), 0x0720)
          << "cell " << cell;
    }
    EXPECT_EQ(pc::ReadByte(pc::bios::kVideoModeAddress), c.mode);
    EXPECT_EQ(pc::ReadWord(pc::bios::kScreenColumnsAddress), 80);
    EXPECT_EQ(pc::ReadByte(pc::bios::kLastRowAddress), c.rows - 1);
    pc::bios::CursorState cursor = pc::bios::Cursor();
    EXPECT_EQ(cursor.column, 0);
    EXPECT_EQ(cursor.row, 0);
    EXPECT_EQ(cursor.start_line, c.cursor_start);
    EXPECT_EQ(cursor.end_line, c.cursor_end);

    // BX goes in as 0xFFFF so that page 0 in BH proves the call wrote it.
    pc::Registers mode = Call({.ax = 0x0F00, .bx = 0xFFFF});
    EXPECT_EQ(mode.al(), c.mode);
    EXPECT_EQ(mode.ah(), 80);
    EXPECT_EQ(mode.bh(), 0);
  }
}

TEST_F(VideoBiosTest, CursorShapeAndPositionLiveInTheDataArea) {
  // Bit 5 of the start line, 0x20 in CH, hides the cursor. The data area keeps the end line at
  // 0060h and the start line at 0061h, so CX reads back as one word.
  Call({.ax = 0x0100, .cx = 0x2000});
  EXPECT_EQ(pc::ReadByte(pc::FarPtr{0x0040, 0x0061}), 0x20);
  EXPECT_EQ(pc::ReadByte(pc::FarPtr{0x0040, 0x0060}), 0x00);
  EXPECT_TRUE(pc::bios::Cursor().hidden());

  Call({.ax = 0x0200, .bx = 0x0000, .dx = 0x1704});  // row 23, column 4
  EXPECT_EQ(pc::ReadByte(pc::FarPtr{0x0040, 0x0050}), 4);
  EXPECT_EQ(pc::ReadByte(pc::FarPtr{0x0040, 0x0051}), 23);

  pc::Registers got = Call({.ax = 0x0300});
  EXPECT_EQ(got.dx, 0x1704);
  EXPECT_EQ(got.cx, 0x2000);

  // Setting a new shape must leave the position from the earlier call alone, so column 4 and row
  // 23 are checked again below.
  Call({.ax = 0x0100, .cx = 0x0607});
  pc::bios::CursorState cursor = pc::bios::Cursor();
  EXPECT_FALSE(cursor.hidden());
  EXPECT_EQ(cursor.start_line, 6);
  EXPECT_EQ(cursor.end_line, 7);
  EXPECT_EQ(cursor.column, 4);
  EXPECT_EQ(cursor.row, 23);
}

// The three calls a detection routine makes, with what each adapter's ROM
// gives back. An adapter that does not know a call leaves every register.
TEST_F(VideoBiosTest, AdapterQueriesAnswerAsEachAdapterDoes) {
  struct Case {
    VideoAdapter adapter;
    bool knows_state_size;  // AX=1C00h -> AL=1Ch
    bool knows_addressing;  // AX=1200h BL=32h -> AL=12h
    bool knows_ega_info;    // AH=12h BL=10h -> BH colour, BL memory, CX changed
  };
  const Case cases[] = {
      {VideoAdapter::kVga, true, true, true},     {VideoAdapter::kMcga, false, true, false},
      {VideoAdapter::kEga, false, false, true},   {VideoAdapter::kCga, false, false, false},
      {VideoAdapter::kMono, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "adapter " << static_cast<int>(c.adapter));
    BootWith(c.adapter);

    // The registers go in with distinct values so that a call the adapter does not know can be
    // seen to change none of those compared.
    pc::Registers in{.ax = 0x1C00, .bx = 0x1234, .cx = 0xFFFF, .dx = 0x5678};
    pc::Registers out = Call(in);
    if (c.knows_state_size) {
      EXPECT_EQ(out.al(), 0x1C);
    } else {
      EXPECT_EQ(out.ax, in.ax);
      EXPECT_EQ(out.bx, in.bx);
      EXPECT_EQ(out.cx, in.cx);
    }

    in = {.ax = 0x1200, .bx = 0x0032, .cx = 0xFFFF};
    out = Call(in);
    // A known call changes AL alone to 12h. AH already holds the function number 12h, which gives
    // 0x1212.
    EXPECT_EQ(out.ax, c.knows_addressing ? 0x1212 : 0x1200);
    EXPECT_EQ(out.bx, in.bx);

    in = {.ax = 0x1200, .bx = 0xFF10, .cx = 0xFFFF};
    // BH goes in as FFh and CX as 0xFFFF, so both the colour answer and the changed CX can be told
    // from registers left alone.
    out = Call(in);
    if (c.knows_ega_info) {
      EXPECT_EQ(out.bh(), 0);  // colour display
      EXPECT_EQ(out.bl(), 3);  // 256 KiB
      EXPECT_NE(out.cx, 0xFFFF);
    } else {
      EXPECT_EQ(out.bx, in.bx);
      EXPECT_EQ(out.cx, in.cx);
    }
    EXPECT_EQ(out.ax, in.ax);
  }
}

TEST_F(VideoBiosTest, TeletypeDrawsMovesScrollsAndCountsBells) {
  // A bell only counts: nothing drawn, the cursor stays.
  uint32_t bells = pc::bios::BellCount();
  Call({.ax = 0x0E07});
  EXPECT_EQ(pc::bios::BellCount(), bells + 1);
  EXPECT_EQ(pc::ReadWord(pc::FarPtr{0xB800, 0}), 0x0720);
  EXPECT_EQ(pc::bios::Cursor().column, 0);

  // A character keeps the cell's attribute.
  pc::WriteByte(pc::FarPtr{0xB800, 1}, 0x1E);
  Call({.ax = 0x0E41});
  EXPECT_EQ(pc::ReadWord(pc::FarPtr{0xB800, 0}), 0x1E41);
  EXPECT_EQ(pc::bios::Cursor().column, 1);

  // A line feed on the last row scrolls the whole screen up.
  Call({.ax = 0x0200, .dx = 0x1800});
  // The B lands in row 24, column 0. The carriage return goes back to column 0 and the line feed
  // scrolls, which moves the B to row 23, at offset 23 * 160 with 80 two-byte cells to a row.
  Call({.ax = 0x0E42});
  Call({.ax = 0x0E0D});
  Call({.ax = 0x0E0A});
  EXPECT_EQ(pc::ReadByte(pc::FarPtr{0xB800, 23 * 160}), 'B');
  EXPECT_EQ(pc::ReadByte(pc::FarPtr{0xB800, 24 * 160}), ' ');
  EXPECT_EQ(pc::ReadByte(pc::FarPtr{0xB800, 0}), ' ');  // row 1 went off the top
  EXPECT_EQ(pc::bios::Cursor().row, 24);
  EXPECT_EQ(pc::bios::Cursor().column, 0);
}

TEST_F(VideoBiosTest, StatusBitsFollowTheBeam) {
  // The vertical retrace takes up the last part of each frame, so it starts its own length before
  // the frame's end.
  const uint64_t retrace_start = pc::kFrameNanos - pc::kVerticalRetraceNanos;
  EXPECT_EQ(pc::CgaStatusAt(0), 0);
  EXPECT_EQ(pc::CgaStatusAt(pc::kLineDisplayNanos - 1), 0);
  // The display-off bit comes on when the visible part of a line ends and goes off again at the
  // start of the next line.
  EXPECT_EQ(pc::CgaStatusAt(pc::kLineDisplayNanos), pc::kStatusDisplayOff);
  EXPECT_EQ(pc::CgaStatusAt(pc::kLineNanos), 0);
  EXPECT_EQ(pc::CgaStatusAt(retrace_start), pc::kStatusVerticalRetrace | pc::kStatusDisplayOff);
  EXPECT_EQ(pc::CgaStatusAt(pc::kFrameNanos - 1) & pc::kStatusVerticalRetrace,
            pc::kStatusVerticalRetrace);
  EXPECT_EQ(pc::CgaStatusAt(pc::kFrameNanos) & pc::kStatusVerticalRetrace, 0);

  // Through the port, with the clock moved to the retrace.
  clock_.Advance(retrace_start);
  EXPECT_NE(pc::InPort(pc::kCgaStatusPort) & pc::kStatusVerticalRetrace, 0);
  // The two advances add up to exactly one frame, which carries the beam out of the retrace and
  // into the next frame.
  clock_.Advance(pc::kVerticalRetraceNanos);
  EXPECT_EQ(pc::InPort(pc::kCgaStatusPort) & pc::kStatusVerticalRetrace, 0);
}

// A program's retrace wait polls the port with no other way for time to
// pass; under a clock that stands still the bits must still move.
TEST_F(VideoBiosTest, StatusBitsMoveUnderAStoppedClock) {
  // The added one makes up for the division rounding down, so the reads span at least one whole
  // line and must meet both its visible and its blank part.
  const uint64_t reads_per_line = pc::kLineNanos / pc::kStatusReadNanos + 1;
  bool seen_on = false;
  bool seen_off = false;
  for (uint64_t i = 0; i < reads_per_line; ++i) {
    uint8_t status = pc::InPort(pc::kCgaStatusPort);
    ((status & pc::kStatusDisplayOff) != 0 ? seen_on : seen_off) = true;
  }
  EXPECT_TRUE(seen_on);
  EXPECT_TRUE(seen_off);

  const uint64_t reads_per_frame = pc::kFrameNanos / pc::kStatusReadNanos + 1;
  uint64_t reads = 0;
  // The assertion bounds the wait to about one frame of reads, so a status that stopped moving
  // fails the test and does not hang it.
  while ((pc::InPort(pc::kCgaStatusPort) & pc::kStatusVerticalRetrace) == 0) {
    ASSERT_LT(++reads, reads_per_frame);
  }
}

TEST_F(VideoBiosTest, MonochromeMachineHasNoStatusRegisterAt3DAh) {
  BootWith(VideoAdapter::kMono);
  // With every bit set, the value stays the same however often the port is read, unlike a colour
  // adapter's status, which moves with the beam.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(pc::InPort(pc::kCgaStatusPort), 0xFF);
}

}  // namespace
