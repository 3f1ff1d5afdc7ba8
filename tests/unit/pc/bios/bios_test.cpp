// The BIOS tick count, the clock behind it, and the machine model.
#include "pc/bios/bios.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/software_interrupts.h"
#include "pc/machine_fixture.h"

namespace {

using qs_test::MachineTest;

// Checks the tick count at three levels: the arithmetic from nanoseconds to ticks, the BIOS count
// that follows a hand-moved clock, and what INT 15h function C0h says about the machine. The tests
// set the clock, read the count through ReadTickCount, and look at the data area behind it.
TEST(TickClock, CountsAt1193180Over65536AndRestartsAfterADay) {
  EXPECT_EQ(pc::TicksAt(0), 0u);
  EXPECT_EQ(pc::TicksAt(pc::kNanosPerSecond), 18u);  // 18.2 a second
  EXPECT_EQ(pc::TicksAt(10 * pc::kNanosPerSecond), 182u);
  EXPECT_EQ(pc::TicksAt(pc::kNanosPerDay - 1), pc::kTicksPerDay - 1);
  // NanosAtTick gives the first nanosecond of a tick, so one nanosecond earlier must still belong
  // to the tick before.
  for (uint32_t t : {1u, 18u, 1000u, 1573039u}) {
    EXPECT_EQ(pc::TicksAt(pc::NanosAtTick(t)), t);
    EXPECT_EQ(pc::TicksAt(pc::NanosAtTick(t) - 1), t - 1);
  }
}

TEST_F(MachineTest, TickCountFollowsTheClockAcrossMidnight) {
  clock_.SetTicks(pc::kTicksPerDay - 3);
  EXPECT_EQ(pc::bios::ReadTickCount(), pc::kTicksPerDay - 3);
  EXPECT_EQ(pc::ReadByte(pc::bios::kMidnightFlagAddress), 0);
  // Three ticks reach midnight, where the count restarts at 0, and the remaining two make it 2.
  clock_.AdvanceTicks(5);
  EXPECT_EQ(pc::bios::ReadTickCount(), 2u);
  EXPECT_EQ(pc::ReadByte(pc::bios::kMidnightFlagAddress), 1);
  EXPECT_EQ(pc::ReadDword(pc::bios::kTickCountAddress), 2u);
}

TEST_F(MachineTest, TickCountChangesAtEachBoundaryWhicheverWayTheClockMoves) {
  // The count is kept until its tick ends; a clock set back (or a day on)
  // must still be seen at once.
  const struct {
    uint64_t nanos;
    uint32_t ticks;
  } steps[] = {
      {pc::NanosAtTick(1000), 1000},
      {pc::NanosAtTick(1001) - 1, 1000},
      {pc::NanosAtTick(1001), 1001},
      {pc::NanosAtTick(1000) + 5, 1000},
      {pc::kNanosPerDay + pc::NanosAtTick(1000) + 5, 1000},
      {pc::kNanosPerDay + pc::NanosAtTick(7), 7},
  };
  // The steps depend on their order, since each starts from the count the one before left behind.
  // The fourth goes back from tick 1001 to 1000, and the fifth is the same moment a day later.
  for (const auto& step : steps) {
    clock_.SetNanos(step.nanos);
    EXPECT_EQ(pc::bios::ReadTickCount(), step.ticks) << step.nanos;
  }
}

TEST_F(MachineTest, TickCountStandsStillWhileInterruptsAreOff) {
  clock_.SetTicks(100);
  EXPECT_EQ(pc::bios::ReadTickCount(), 100u);
  pc::DisableInterrupts();
  clock_.AdvanceTicks(10);
  EXPECT_EQ(pc::bios::ReadTickCount(), 100u);
  pc::EnableInterrupts();
  // All ten ticks missed are made up at once, because the count comes from the clock and not from
  // adding one per interrupt.
  EXPECT_EQ(pc::bios::ReadTickCount(), 110u);
}

TEST_F(MachineTest, AnAtHasNoSystemConfigurationService) {
  EXPECT_EQ(pc::ReadByte(pc::bios::kModelByteAddress), 0xFC);
  pc::Registers r;
  r.ax = 0xC000;
  pc::Intr(0x15, r);
  EXPECT_TRUE(r.carry);
}

class Ps2MachineTest : public MachineTest {
  void Configure(pc::MachineOptions& options) override {
    options.bios.model = pc::bios::MachineModel::kPs2;
  }
};

TEST_F(Ps2MachineTest, APs2DescribesItselfThroughInt15C0) {
  pc::Registers r;
  r.ax = 0xC000;
  pc::Intr(0x15, r);
  ASSERT_FALSE(r.carry);
  // ES:BX points to the configuration table, with the model byte at offset 2 and the submodel at
  // 3. The model byte equals the AT's, so the submodel has to tell them apart.
  EXPECT_EQ(pc::ReadByte({r.es, static_cast<uint16_t>(r.bx + 2)}), 0xFC);
  EXPECT_GT(pc::ReadByte({r.es, static_cast<uint16_t>(r.bx + 3)}), 3);
}

}  // namespace
