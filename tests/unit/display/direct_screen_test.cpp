// Direct screen writes: adapter detection and the retrace discipline.
#include "display/direct_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/bios/cga_status.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/core/ports.h"
#include "pc/core/software_interrupts.h"
#include "pc/machine.h"
#include "pc/machine_fixture.h"

namespace {

using pc::bios::VideoAdapter;

// Stands in for the status register: answers from a script (the last value
// repeats), counts reads, and lets a test look at memory at each read.
class ScriptedStatus final : public pc::PortDevice {
 public:
  explicit ScriptedStatus(std::vector<uint8_t> script) : script_(std::move(script)) {}
  uint8_t ReadPort(uint16_t /*port*/) override {
    if (on_read) on_read(reads);
    uint8_t value = script_.empty() ? 0x08 : script_[std::min(reads, script_.size() - 1)];
    ++reads;
    return value;
  }
  void WritePort(uint16_t, uint8_t) override {}

  std::size_t reads = 0;
  std::function<void(std::size_t)> on_read;

 private:
  std::vector<uint8_t> script_;
};

class DirectScreenTest : public qs_test::VideoMachineTest {
 protected:
  void BootWith(VideoAdapter adapter, uint8_t rows = 25) {
    VideoMachineTest::BootWith(adapter, rows);
    DirectScreen = DirectScreenState{};
    InitVideo();
  }
  void SetUp() override { BootWith(VideoAdapter::kVga); }

  static uint16_t Cell(uint8_t row, uint8_t col) {
    return pc::ReadWord(pc::FarPtr{DirectScreen.VideoSegment,
                                   static_cast<uint16_t>((row - 1) * 160 + (col - 1) * 2)});
  }
};

TEST_F(DirectScreenTest, DetectsEachAdapterAndWaitsOnlyOnCga) {
  struct Case {
    VideoAdapter adapter;
    uint8_t kind;
    uint8_t mode;
    uint16_t segment;
    bool check_snow;
  };
  const Case cases[] = {
      {VideoAdapter::kVga, 4, 3, 0xB800, false},  {VideoAdapter::kMcga, 3, 3, 0xB800, false},
      {VideoAdapter::kEga, 2, 3, 0xB800, false},  {VideoAdapter::kCga, 1, 3, 0xB800, true},
      {VideoAdapter::kMono, 0, 7, 0xB000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "adapter " << static_cast<int>(c.adapter));
    BootWith(c.adapter);
    EXPECT_EQ(DetectAdapter(), c.kind);
    EXPECT_EQ(DirectScreen.VideoMode, c.mode);
    EXPECT_EQ(DirectScreen.VideoSegment, c.segment);
    EXPECT_EQ(DirectScreen.CheckSnow, c.check_snow);

    ScriptedStatus status({0x08});  // always in vertical retrace
    pc::AttachPorts(0x3DA, 1, &status);
    WriteAttrText("Hi", 1, 1, 0x1F);
    WriteTextOnly("ho", 1, 1);
    SetCellAttrs(2, 1, 1, 0x4E);
    EXPECT_EQ(pc::ReadWord(pc::FarPtr{c.segment, 0}), 0x4E68);
    EXPECT_EQ(pc::ReadWord(pc::FarPtr{c.segment, 2}), 0x4E6F);
    EXPECT_EQ(status.reads, c.check_snow ? 6u : 0u);
  }
}

// An EGA on a monochrome display reports BH=1 and is an EGA only in mode 7;
// a colour answer in mode 7 means the EGA drives the other screen.
TEST_F(DirectScreenTest, EgaCountsOnlyWhenItsDisplayMatchesTheMode) {
  struct Case {
    uint8_t mode;
    uint8_t bh;
    uint8_t kind;
  };
  static Case current;
  const Case cases[] = {{7, 1, 2}, {3, 1, 1}, {7, 0, 0}, {3, 0, 2}, {3, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " bh " << int{c.bh});
    current = c;
    pc::InstallService(0x10, [](pc::Registers& regs) {
      if (regs.ah() == 0x0F) regs.set_al(current.mode);
      if (regs.ah() == 0x12 && regs.bl() == 0x10) {
        regs.set_bh(current.bh);
        regs.set_bl(3);
        regs.cx = 0x0009;
      }
    });
    EXPECT_EQ(DetectAdapter(), c.kind);
  }
}

// One wait per cell: a horizontal retrace already under way is let pass, and
// the store comes at the start of the next one.
TEST_F(DirectScreenTest, RetraceWaitLetsARetraceUnderWayPass) {
  BootWith(VideoAdapter::kCga);
  ScriptedStatus status({0x01, 0x01, 0x00, 0x00, 0x01, 0x09});
  std::vector<uint16_t> first_cell_at_read;
  status.on_read = [&](std::size_t) { first_cell_at_read.push_back(Cell(1, 1)); };
  pc::AttachPorts(0x3DA, 1, &status);

  WriteAttrText("AB", 1, 1, 0x07);

  // Five reads for 'A' (in retrace, in retrace, display, display, retrace),
  // one for 'B' (vertical retrace: at once).
  EXPECT_EQ(status.reads, 6u);
  const std::vector<uint16_t> expected = {0x0720, 0x0720, 0x0720, 0x0720, 0x0720, 0x0741};
  EXPECT_EQ(first_cell_at_read, expected);
  EXPECT_EQ(Cell(1, 2), 0x0742);
}

TEST_F(DirectScreenTest, WaitsEndWithTheRealStatusRegisterUnderAStoppedClock) {
  BootWith(VideoAdapter::kCga);
  ASSERT_TRUE(DirectScreen.CheckSnow);
  std::string text(82, 'x');
  WriteAttrText(pc::Text255(text), 1, 1, 0x07);
  EXPECT_EQ(Cell(1, 80), 0x0778);
  EXPECT_EQ(Cell(2, 2), 0x0778);
}

TEST_F(DirectScreenTest, TextPastColumn80RunsIntoTheNextRow) {
  std::string text;
  for (int i = 0; i < 82; ++i) text.push_back(static_cast<char>('0' + i % 10));
  WriteAttrText(pc::Text255(text), 1, 1, 0x1E);
  for (uint8_t col = 1; col <= 80; ++col) {
    ASSERT_EQ(Cell(1, col), 0x1E00 | static_cast<uint8_t>('0' + (col - 1) % 10)) << col;
  }
  EXPECT_EQ(Cell(2, 1), 0x1E30);
  EXPECT_EQ(Cell(2, 2), 0x1E31);
  EXPECT_EQ(Cell(2, 3), 0x0720);

  WriteAttrText("Z", 25, 80, 0x70);
  EXPECT_EQ(pc::ReadWord(pc::FarPtr{0xB800, 24 * 160 + 79 * 2}), 0x705A);
}

TEST_F(DirectScreenTest, EmptyWritesAndZeroCountsChangeNothing) {
  WriteAttrText("ab", 3, 10, 0x1E);
  WriteAttrText("", 3, 10, 0x70);
  WriteTextOnly("", 3, 10);
  SetCellAttrs(0, 3, 10, 0x70);
  CopyToScreen(pc::FarPtr{0x2000, 0}, pc::FarPtr{0xB800, 2 * 160 + 9 * 2}, 0);
  EXPECT_EQ(Cell(3, 10), 0x1E61);
  EXPECT_EQ(Cell(3, 11), 0x1E62);
  EXPECT_EQ(Cell(3, 9), 0x0720);

  // The single-byte writes leave the other half of each cell.
  WriteTextOnly("xyz", 3, 10);
  EXPECT_EQ(Cell(3, 10), 0x1E78);
  EXPECT_EQ(Cell(3, 12), 0x077A);
  SetCellAttrs(2, 3, 11, 0x4F);
  EXPECT_EQ(Cell(3, 10), 0x1E78);
  EXPECT_EQ(Cell(3, 11), 0x4F79);
  EXPECT_EQ(Cell(3, 12), 0x4F7A);
  EXPECT_EQ(Cell(3, 13), 0x0720);
}

// CopyFromScreen waits before it reads a cell, CopyToScreen reads its cell
// before the wait: a cell that changes during the wait shows which.
TEST_F(DirectScreenTest, CopiesReadBeforeOrAfterTheWait) {
  BootWith(VideoAdapter::kCga);
  const pc::FarPtr buffer{0x2000, 0};
  const pc::FarPtr screen{0xB800, 0};
  ScriptedStatus status({0x08});
  pc::AttachPorts(0x3DA, 1, &status);

  pc::WriteWord(screen, 0x1111);
  status.on_read = [&](std::size_t) { pc::WriteWord(screen, 0x2222); };
  CopyFromScreen(screen, buffer, 1);
  EXPECT_EQ(pc::ReadWord(buffer), 0x2222);

  pc::WriteWord(buffer, 0x3333);
  status.on_read = [&](std::size_t) { pc::WriteWord(buffer, 0x4444); };
  CopyToScreen(buffer, screen, 1);
  EXPECT_EQ(pc::ReadWord(screen), 0x3333);

  status.on_read = nullptr;
  for (uint16_t i = 0; i < 3; ++i) {
    pc::WriteWord(pc::FarPtr{0x2000, static_cast<uint16_t>(i * 2)}, 0x1F41 + i);
  }
  std::size_t reads_before = status.reads;
  CopyToScreen(buffer, pc::FarPtr{0xB800, 160}, 3);
  EXPECT_EQ(status.reads - reads_before, 3u);
  EXPECT_EQ(Cell(2, 1), 0x1F41);
  EXPECT_EQ(Cell(2, 3), 0x1F43);
  EXPECT_EQ(Cell(2, 4), 0x0720);
}

}  // namespace
