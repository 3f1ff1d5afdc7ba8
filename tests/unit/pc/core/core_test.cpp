// The machine core: memory, the port bus, the interrupt flag and delivery.
#include <gtest/gtest.h>

#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/ports.h"
#include "pc/core/software_interrupts.h"
#include "pc/machine_fixture.h"

namespace {

using qs_test::MachineTest;

TEST(Memory, FarPointersWrapAtOneMegabyte) {
  EXPECT_EQ(pc::LinearAddress({0xFFFF, 0x0010}), 0x00000u);
  EXPECT_EQ(pc::LinearAddress({0xB800, 0x00A0}), 0xB80A0u);
  pc::WriteWord({0xFFFF, 0x000F}, 0xBEEF);  // last byte of memory, then byte 0
  EXPECT_EQ(pc::ReadByte({0xFFFF, 0x000F}), 0xEF);
  EXPECT_EQ(pc::ReadByte({0x0000, 0x0000}), 0xBE);
  EXPECT_EQ(pc::HostPointer({0xFFFF, 0x000F}, 2), nullptr);
  uint8_t* p = pc::HostPointer({0x1234, 0x0005}, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pc::LinearAddress(pc::FarPointerOf(p)), 0x12345u);
}

class RecordingDevice : public pc::PortDevice {
 public:
  uint8_t ReadPort(uint16_t port) override { return static_cast<uint8_t>(port + 1); }
  void WritePort(uint16_t port, uint8_t value) override {
    last_port = port;
    last_value = value;
  }
  uint16_t last_port = 0;
  uint8_t last_value = 0;
};

TEST_F(MachineTest, UnclaimedPortsReadOpenBus) {
  RecordingDevice device;
  pc::AttachPorts(0x3F8, 8, &device);
  EXPECT_EQ(pc::InPort(0x3F9), 0xFA);
  EXPECT_EQ(pc::InPort(0x400), 0xFF);
  pc::OutPort(0x3FF, 0x55);
  EXPECT_EQ(device.last_port, 0x3FF);
  EXPECT_EQ(device.last_value, 0x55);
  pc::OutPort(0x500, 1);  // nobody there: ignored
  EXPECT_EQ(device.last_port, 0x3FF);
}

// Boot leaves what it can prove untouched alone; whatever a run changed,
// the next machine starts as new.
void NoHandler() {}

TEST_F(MachineTest, ABootAfterARunStartsFromAFreshMachine) {
  RecordingDevice device;
  const pc::FarPtr first_handler = pc::RegisterHandler(&NoHandler, 0x2000);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    pc::AttachPorts(0x300, 4, &device);
    pc::WriteByte({0x9000, 0x1234}, 0x5A);
    *pc::HostPointer({0x8000, 0}, 1) = 0xA5;
    EXPECT_EQ(pc::RegisterHandler(&NoHandler, 0x2000), first_handler);
    SetUp();  // boots a new machine
    EXPECT_EQ(pc::InPort(0x301), 0xFF);
    EXPECT_EQ(pc::ReadByte({0x9000, 0x1234}), 0);
    EXPECT_EQ(pc::ReadByte({0x8000, 0}), 0);
    // The handler table starts again at its first place.
    EXPECT_EQ(pc::RegisterHandler(&NoHandler, 0x2000), first_handler);
    pc::RegisterHandler([] {}, 0x2000);
  }
}

TEST_F(MachineTest, InterruptGuardRestoresTheSavedFlag) {
  ASSERT_TRUE(pc::InterruptsEnabled());
  {
    pc::InterruptsOff off;
    EXPECT_FALSE(pc::InterruptsEnabled());
    {
      pc::InterruptsOff nested;
      EXPECT_FALSE(pc::InterruptsEnabled());
    }
    // The inner guard puts back "off", not "on".
    EXPECT_FALSE(pc::InterruptsEnabled());
  }
  EXPECT_TRUE(pc::InterruptsEnabled());
}

// A controller with one request line, enough to drive delivery.
class OneLineController : public pc::InterruptController {
 public:
  bool InterruptPending() override { return requests > 0; }
  uint8_t AcknowledgeInterrupt() override {
    --requests;
    return 0x0C;
  }
  int requests = 0;
};

int g_handler_calls = 0;
bool g_flag_inside_handler = true;
void CountingHandler() {
  ++g_handler_calls;
  g_flag_inside_handler = pc::InterruptsEnabled();
}

TEST_F(MachineTest, HardwareInterruptsRunTheVectorsHandlerOnlyWithTheFlagOn) {
  OneLineController controller;
  pc::ConnectInterruptController(&controller);
  pc::FarPtr entry = pc::RegisterHandler(CountingHandler);
  EXPECT_EQ(pc::HandlerAt(entry), &CountingHandler);
  pc::WriteVector(0x0C, entry);
  EXPECT_EQ(pc::ReadVector(0x0C), entry);
  g_handler_calls = 0;

  controller.requests = 1;
  pc::DisableInterrupts();
  pc::InPort(0x80);  // a step with the flag off takes nothing
  EXPECT_EQ(g_handler_calls, 0);
  pc::EnableInterrupts();
  pc::InPort(0x80);
  EXPECT_EQ(g_handler_calls, 1);
  EXPECT_FALSE(g_flag_inside_handler);
  EXPECT_TRUE(pc::InterruptsEnabled());  // IRET put the flag back
  pc::ConnectInterruptController(nullptr);
}

void DoubleAx(pc::Registers& r) {
  r.ax = static_cast<uint16_t>(r.ax * 2);
}

TEST_F(MachineTest, SoftwareInterruptsReachTheirServiceAndUnservedOnesChangeNothing) {
  pc::InstallService(0x60, DoubleAx);
  pc::Registers r;
  r.ax = 21;
  pc::Intr(0x60, r);
  EXPECT_EQ(r.ax, 42);
  pc::Intr(0x61, r);
  EXPECT_EQ(r.ax, 42);
}

}  // namespace
