// The BIOS keyboard: the type-ahead ring in the data area and INT 16h.
#include "pc/bios/bios_keyboard.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "pc/core/memory.h"
#include "pc/core/scheduler.h"
#include "pc/core/software_interrupts.h"
#include "pc/machine.h"
#include "pc/machine_fixture.h"

namespace {

// Puts keys in with PushKey or function 05h, takes them out through INT 16h, and compares the
// results with the ring in segment 0040h. The fixture installs the keyboard services after the
// base set-up, and Call carries each test's requests into the interrupt. Reads move the head word
// and pushes move the tail word. Keys that find the ring full wait behind it, up to a limit, and
// the blocking read lets periodic services run until a key arrives.
constexpr pc::FarPtr kHead{0x0040, 0x001A};
constexpr pc::FarPtr kTail{0x0040, 0x001C};

class BiosKeyboardTest : public qs_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    pc::bios::InstallKeyboardServices();
  }
  // Returns the registers as the interrupt left them, so a test can look at the zero flag as well
  // as AX. CX matters to function 05h, which takes the key to store there.
  static pc::Registers Call(uint16_t ax, uint16_t cx = 0) {
    pc::Registers r;
    r.ax = ax;
    r.cx = cx;
    pc::Intr(0x16, r);
    return r;
  }
};

TEST_F(BiosKeyboardTest, CheckLeavesTheKeyAndReadTakesIt) {
  // Each check function has its read function 0100h below it: 0x0100 pairs with 0x0000 and 0x1100
  // with 0x1000.
  for (uint16_t check : {0x0100, 0x1100}) {
    SCOPED_TRACE(check);
    pc::Registers r = Call(check);
    EXPECT_TRUE(r.zero);
    EXPECT_EQ(r.ax, check) << "AX stays when no key is there";

    pc::bios::PushKey(0x1E61);
    pc::bios::PushKey(0x3B00);
    EXPECT_TRUE(pc::bios::KeyWaiting());
    for (int i = 0; i < 2; ++i) {
      r = Call(check);
      EXPECT_FALSE(r.zero);
      EXPECT_EQ(r.ax, 0x1E61);
    }
    EXPECT_EQ(Call(static_cast<uint16_t>(check - 0x0100)).ax, 0x1E61);
    EXPECT_EQ(Call(static_cast<uint16_t>(check - 0x0100)).ax, 0x3B00);
    EXPECT_TRUE(Call(check).zero);
    EXPECT_FALSE(pc::bios::KeyWaiting());
  }
}

TEST_F(BiosKeyboardTest, KeysLiveInTheDataAreaRing) {
  // Head equal to tail means empty, which is why one slot has to stay free. The words at 0080h and
  // 0082h bound the ring: 1Eh up to, but not including, 3Eh is 32 bytes, or sixteen two-byte
  // slots.
  EXPECT_EQ(pc::ReadWord(kHead), 0x001E);
  EXPECT_EQ(pc::ReadWord(kTail), 0x001E);
  EXPECT_EQ(pc::ReadWord({0x0040, 0x0080}), 0x001E);
  EXPECT_EQ(pc::ReadWord({0x0040, 0x0082}), 0x003E);
  pc::bios::PushKey(0x1C0D);
  pc::bios::PushKey(0x011B);
  EXPECT_EQ(pc::ReadWord({0x0040, 0x001E}), 0x1C0D);
  EXPECT_EQ(pc::ReadWord({0x0040, 0x0020}), 0x011B);
  EXPECT_EQ(pc::ReadWord(kTail), 0x0022);
  Call(0x0000);
  EXPECT_EQ(pc::ReadWord(kHead), 0x0020);
}

TEST_F(BiosKeyboardTest, PastedKeysBeyondTheRingKeepTheirOrder) {
  constexpr int kKeys = 300;
  for (int i = 0; i < kKeys; ++i) pc::bios::PushKey(static_cast<uint16_t>(0x2000 + i));
  // The ring is full (fifteen keys, one slot free) and wraps inside 1Eh..3Dh.
  EXPECT_EQ(pc::ReadWord(kTail), 0x003C);
  // Fifteen keys fit, as 1Eh + 15 * 2 = 3Ch, so the other 285 must move into the ring as reads
  // free slots.
  for (int i = 0; i < kKeys; ++i) {
    const uint16_t head = pc::ReadWord(kHead);
    ASSERT_GE(head, 0x001E);
    ASSERT_LT(head, 0x003E);
    ASSERT_EQ(Call(0x1000).ax, 0x2000 + i);
  }
  EXPECT_TRUE(Call(0x1100).zero);
}

TEST_F(BiosKeyboardTest, OverflowIsBoundedAndLosesTheNewestKeys) {
  // Fifteen keys in the ring, 4096 waiting behind it, and 50 that must be dropped. Had the oldest
  // 50 been dropped instead, the first read would give 0x0132 rather than 0x0100.
  constexpr int kPushed = 15 + 4096 + 50;
  for (int i = 0; i < kPushed; ++i) pc::bios::PushKey(static_cast<uint16_t>(0x0100 + (i % 100)));
  int read = 0;
  while (!Call(0x1100).zero) {
    EXPECT_EQ(Call(0x1000).ax, 0x0100 + (read % 100));
    ++read;
  }
  EXPECT_EQ(read, 15 + 4096);
}

TEST_F(BiosKeyboardTest, StandardFunctionsSkipEnhancedOnlyKeys) {
  pc::bios::PushKey(0x8500);  // F11
  pc::bios::PushKey(0x8D00);  // Ctrl-Up
  pc::bios::PushKey(0x3B00);  // F1
  pc::bios::PushKey(0x86E0);  // a character key with a high scan code stays
  pc::bios::PushKey(0x8600);  // F12
  pc::Registers r = Call(0x0100);
  EXPECT_FALSE(r.zero);
  EXPECT_EQ(r.ax, 0x3B00);
  EXPECT_EQ(Call(0x0000).ax, 0x3B00);
  EXPECT_EQ(Call(0x0000).ax, 0x86E0);
  EXPECT_TRUE(Call(0x0100).zero);

  // This F11 comes first in the enhanced check, so the standard check that found no key must have
  // discarded the F12 before it.
  pc::bios::PushKey(0x8500);
  EXPECT_EQ(Call(0x1100).ax, 0x8500);
  EXPECT_EQ(Call(0x1000).ax, 0x8500);
}

int g_service_calls = 0;
void TypeAKeyOnTheThirdService() {
  if (++g_service_calls == 3) pc::bios::PushKey(0x1071);
}

TEST_F(BiosKeyboardTest, ReadWaitsForAKeyWhileTheMachineRuns) {
  g_service_calls = 0;
  // The service has to be in place before the read, which would otherwise wait for a key that
  // nothing types.
  pc::AddPeriodicService(TypeAKeyOnTheThirdService);
  EXPECT_EQ(Call(0x0000).ax, 0x1071);
  EXPECT_EQ(g_service_calls, 3);
}

TEST_F(BiosKeyboardTest, StoreKeyReportsAFullBuffer) {
  EXPECT_EQ(Call(0x0500, 0x2C7A).al(), 0);
  EXPECT_EQ(Call(0x0000).ax, 0x2C7A);
  // Function 05h refuses a sixteenth key with AL=1, where PushKey would queue it behind the ring.
  // One read frees a slot and the store succeeds.
  for (int i = 0; i < 15; ++i) pc::bios::PushKey(0x1E61);
  EXPECT_EQ(Call(0x0500, 0x2C7A).al(), 1);
  EXPECT_EQ(Call(0x0000).ax, 0x1E61);
  EXPECT_EQ(Call(0x0500, 0x2C7A).al(), 0);
}

TEST_F(BiosKeyboardTest, ShiftFlagsAndUnknownFunctions) {
  pc::WriteByte({0x0040, 0x0017}, 0x20);  // Num Lock
  EXPECT_EQ(Call(0x0200).al(), 0x20);
  pc::bios::PushKey(0x1E61);
  // An unknown function must leave AX alone and must not take the waiting key.
  pc::Registers r = Call(0x7F55);
  EXPECT_EQ(r.ax, 0x7F55);
  EXPECT_TRUE(pc::bios::KeyWaiting());
}

}  // namespace
