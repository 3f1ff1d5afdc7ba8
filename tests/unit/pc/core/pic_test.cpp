/*
 * Drives a PicPair through its ports and input lines and checks which vector each acknowledge
 * returns. A request starts with SetIrqLevel, shows in InterruptPending, goes into service on
 * AcknowledgeInterrupt and stays there until an end-of-interrupt write. The controllers must be
 * programmed and their masks opened before a line gets through, so the fixtures do that first.
 * Later tests put a real UART on IRQ 4, and the last ones go through SerialDevices and the
 * machine's port bus to a registered handler.
 */
#include "pc/core/pic.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/ports.h"
#include "pc/machine_fixture.h"
#include "pc/serial/serial_devices.h"
#include "pc/serial/uart.h"
#include "scripted_line.h"

namespace pc {
namespace {

// Names no line: the controller ends its highest-priority line in service, which is the innermost
// handler when handlers nest by priority.
constexpr uint8_t kNonSpecificEoi = 0x20;

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramPicsAsBios(pics);
    // The BIOS masks, 0xF8 and 0xFF, would let only IRQ 0 to 2 through; zero opens every line on
    // both chips.
    pics.WritePort(0x21, 0x00);
    pics.WritePort(0xA1, 0x00);
  }
  void MasterEoi() { pics.WritePort(0x20, kNonSpecificEoi); }
  void SlaveEoi() { pics.WritePort(0xA0, kNonSpecificEoi); }
  // Writing 0x0B makes the next read of the command port return the in-service register, and 0x0A
  // the request register. The choice sticks, so each helper writes its own before it reads.
  uint8_t MasterIsr() {
    pics.WritePort(0x20, 0x0B);
    return pics.ReadPort(0x20);
  }
  uint8_t MasterIrr() {
    pics.WritePort(0x20, 0x0A);
    return pics.ReadPort(0x20);
  }
  uint8_t SlaveIsr() {
    pics.WritePort(0xA0, 0x0B);
    return pics.ReadPort(0xA0);
  }

  PicPair pics;
};

TEST_F(PicTest, BiosSetupGivesVectorBases08And70) {
  ProgramPicsAsBios(pics);
  // 0xF8 leaves bits 0 to 2 open, so IRQ 4 and the whole slave stay shut until the two writes
  // below.
  EXPECT_EQ(pics.ReadPort(0x21), 0xF8);
  EXPECT_EQ(pics.ReadPort(0xA1), 0xFF);
  pics.WritePort(0x21, 0x00);
  pics.WritePort(0xA1, 0x00);
  pics.SetIrqLevel(4, true);
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x0C);
  pics.SetIrqLevel(12, true);
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x74);
}

TEST_F(PicTest, RequestLatchesOnARisingInputOnly) {
  pics.SetIrqLevel(4, true);
  ASSERT_TRUE(pics.InterruptPending());
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x0C);
  MasterEoi();
  pics.SetIrqLevel(4, true);  // still high: no new edge
  EXPECT_FALSE(pics.InterruptPending());
  // Only a fall followed by a rise counts as a new edge, so the line has to drop before it can ask
  // again.
  pics.SetIrqLevel(4, false);
  pics.SetIrqLevel(4, true);
  EXPECT_TRUE(pics.InterruptPending());
  pics.SetIrqLevel(4, false);  // withdrawn before it was taken
  EXPECT_FALSE(pics.InterruptPending());
}

TEST_F(PicTest, InServiceBlocksEqualAndLowerPriority) {
  pics.SetIrqLevel(4, true);
  pics.SetIrqLevel(3, true);
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x0B);  // IRQ 3 first
  EXPECT_FALSE(pics.InterruptPending());         // IRQ 4 waits behind it
  pics.SetIrqLevel(1, true);
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x09);  // a higher one nests
  // 0x0A is bits 1 and 3: IRQ 1 nested inside IRQ 3, both in service.
  EXPECT_EQ(MasterIsr(), 0x0A);
  MasterEoi();  // clears the highest in service: IRQ 1
  EXPECT_EQ(MasterIsr(), 0x08);
  EXPECT_FALSE(pics.InterruptPending());
  MasterEoi();
  // IRQ 4 was latched at the start and has waited since; no second edge is needed once IRQ 3 has
  // ended.
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x0C);
  EXPECT_EQ(MasterIrr(), 0x00);
}

TEST_F(PicTest, SpecificEoiClearsTheNamedLine) {
  pics.SetIrqLevel(4, true);
  pics.AcknowledgeInterrupt();
  pics.SetIrqLevel(1, true);
  pics.AcknowledgeInterrupt();
  pics.WritePort(0x20, 0x64);
  EXPECT_EQ(MasterIsr(), 0x02);
}

TEST_F(PicTest, SlaveIrqIsInServiceOnBothControllers) {
  pics.SetIrqLevel(10, true);
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x72);
  // Equal values with different meanings: bit 2 on the master is the cascade input, bit 2 on the
  // slave is IRQ 8 + 2 = 10.
  EXPECT_EQ(MasterIsr(), 0x04);
  EXPECT_EQ(SlaveIsr(), 0x04);
  pics.SetIrqLevel(5, true);  // below the cascade on the master: waits
  EXPECT_FALSE(pics.InterruptPending());
  pics.SetIrqLevel(1, true);  // above it: nests
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x09);
}

TEST_F(PicTest, SlaveIrqNeedsEndOfInterruptOnBothControllers) {
  struct Case {
    bool slave_first;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SetUp();
    pics.SetIrqLevel(10, true);
    ASSERT_EQ(pics.AcknowledgeInterrupt(), 0x72);
    // IRQ 11 ranks below IRQ 10 on the slave, and the slave's input on the master is blocked by
    // itself, so either chip alone can hold it back.
    pics.SetIrqLevel(11, true);
    EXPECT_FALSE(pics.InterruptPending());
    if (c.slave_first) {
      SlaveEoi();
      EXPECT_FALSE(pics.InterruptPending());  // the master still has IRQ 2 in service
      MasterEoi();
    } else {
      MasterEoi();
      EXPECT_FALSE(pics.InterruptPending());  // the slave still has IRQ 10 in service
      SlaveEoi();
    }
    EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x73);
    EXPECT_EQ(SlaveIsr(), 0x08);
    SlaveEoi();
    MasterEoi();
    // Both rounds use the same pair, so the lines must fall here for the next round's raises to be
    // rising edges.
    pics.SetIrqLevel(10, false);
    pics.SetIrqLevel(11, false);
  }
}

TEST_F(PicTest, MasksActAtOnce) {
  pics.WritePort(0x21, 0x10);
  EXPECT_EQ(pics.ReadPort(0x21), 0x10);
  pics.SetIrqLevel(4, true);
  EXPECT_FALSE(pics.InterruptPending());
  pics.WritePort(0x21, 0x00);
  EXPECT_TRUE(pics.InterruptPending());
  pics.WritePort(0x21, 0x10);
  EXPECT_FALSE(pics.InterruptPending());

  // The master's mask is still 0x10 here, which keeps IRQ 4's latched request from showing up in
  // the checks on IRQ 10.
  pics.WritePort(0xA1, 0x04);  // IRQ 10 masked on the slave
  pics.SetIrqLevel(10, true);
  EXPECT_FALSE(pics.InterruptPending());
  pics.WritePort(0xA1, 0x00);
  // 0x14 is bit 4 for IRQ 4 plus bit 2 for the cascade, which shuts off the whole slave whatever
  // its own mask says.
  pics.WritePort(0x21, 0x14);  // the cascade masked on the master
  EXPECT_FALSE(pics.InterruptPending());
  pics.WritePort(0x21, 0x10);
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x72);
}

TEST_F(PicTest, AcknowledgeWithNothingPendingIsSpurious) {
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x0F);
  EXPECT_EQ(MasterIsr(), 0x00);
  pics.WritePort(0x21, 0x10);
  pics.SetIrqLevel(4, true);
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x0F);
  EXPECT_EQ(MasterIsr(), 0x00);
  EXPECT_EQ(MasterIrr(), 0x10);  // the masked request stays latched
}

// A UART on IRQ 4 as the board wires it, and the two ways a driver ends its
// handler.
class UartOnPicTest : public PicTest {
 protected:
  void SetUp() override {
    // The controllers are programmed first, because the UART's output calls straight into them
    // once it is connected.
    PicTest::SetUp();
    uart = std::make_unique<Uart>(UartKind::k16550A, line, clock);
    uart->Connect(UartOutputs{
        [](void* pics, bool level) { static_cast<PicPair*>(pics)->SetIrqLevel(4, level); }, nullptr,
        &pics});
    uart->Write(2, 0xC1);  // FIFO, trigger 14
    // OUT2 in the modem control register, which on a PC lets the UART's interrupt reach the bus;
    // the next write enables the received-data interrupt.
    uart->Write(4, 0x08);
    uart->Write(1, 0x01);
  }
  // The clock and the line are declared before the UART, so they are destroyed after it.
  ManualClock clock;
  qs_test::ScriptedLine line;
  std::unique_ptr<Uart> uart;
};

TEST_F(UartOnPicTest, HandlerThatLeavesTheSourcePendingGetsNoNewInterrupt) {
  for (int i = 0; i < 14; ++i) uart->InjectReceived('x');
  ASSERT_EQ(pics.AcknowledgeInterrupt(), 0x0C);
  // The handler neither drains the FIFO nor toggles IER: INTR stays high.
  MasterEoi();
  // A fifteenth byte arrives with INTR already high, so the controller sees no rising edge.
  uart->InjectReceived('y');
  uart->Service();
  EXPECT_TRUE(uart->InterruptLine());
  EXPECT_FALSE(pics.InterruptPending());
}

TEST_F(UartOnPicTest, HandlerThatTogglesIerMakesAFreshEdge) {
  for (int i = 0; i < 14; ++i) uart->InjectReceived('x');
  ASSERT_EQ(pics.AcknowledgeInterrupt(), 0x0C);
  MasterEoi();
  EXPECT_FALSE(pics.InterruptPending());
  // Clearing IER drops INTR and setting it again raises it, as the 14 bytes are still in the FIFO;
  // that fall and rise is the new edge.
  uart->Write(1, 0x00);
  uart->Write(1, 0x01);
  EXPECT_EQ(pics.AcknowledgeInterrupt(), 0x0C);
}

TEST(SerialDevicesTest, UartsSharingAnIrqDriveItTogether) {
  ManualClock clock;
  // The first and third standard ports share IRQ 4, so the request bit watched below is 0x10 for
  // both.
  const SerialPortSetting ports[] = {StandardComPort(0, nullptr), StandardComPort(2, nullptr)};
  ASSERT_EQ(ports[1].irq, 4);
  SerialDevices devices(clock, ports);
  devices.Pics().WritePort(0x21, 0x00);
  Uart& com1 = devices.UartAt(0);
  Uart& com3 = devices.UartAt(1);
  for (Uart* uart : {&com1, &com3}) uart->Write(4, 0x08);
  auto irr = [&devices] { return devices.Pics().Master().Irr(); };

  com1.Write(1, 0x02);  // THRE pending: INTR high
  EXPECT_EQ(irr(), 0x10);
  com3.Write(1, 0x02);
  com1.Write(1, 0x00);
  EXPECT_EQ(irr(), 0x10);  // COM3 still holds the wire high
  com3.Write(1, 0x00);
  EXPECT_EQ(irr(), 0x00);
}

class InstalledSerialTest : public qs_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    const SerialPortSetting ports[] = {StandardComPort(0, &line)};
    devices = InstallSerialDevices(clock_, ports);
  }
  // The devices are taken off the machine before they are destroyed, and both happen before the
  // machine itself is torn down.
  void TearDown() override {
    UninstallSerialDevices(*devices);
    devices.reset();
    MachineTest::TearDown();
  }
  // Reads until the UART reports nothing pending (bit 0 of port 0x3FA set), so INTR has dropped by
  // the time the end-of-interrupt is written and the next byte can make an edge.
  static void Com1Handler() {
    while ((InPort(0x3FA) & 0x01) == 0) received.push_back(InPort(0x3F8));
    OutPort(0x20, 0x20);
  }

  qs_test::ScriptedLine line;
  std::unique_ptr<SerialDevices> devices;
  // Static because the handler is a plain function without a fixture object; it outlives a test,
  // so the test clears it first.
  static inline std::vector<uint8_t> received;
};

TEST_F(InstalledSerialTest, ReceivedBytesReachTheHandlerThroughTheBus) {
  received.clear();
  WriteVector(0x0C, RegisterHandler(&Com1Handler));
  OutPort(0x3F9, 0x01);
  OutPort(0x3FC, 0x08);
  // 0xEF clears bit 4 alone. The UART's enable, OUT2 and this mask must all be open before IRQ 4
  // reaches the handler.
  OutPort(0x21, InPort(0x21) & 0xEF);
  line.input = {'o', 'k'};
  clock_.Advance(2'000'000);
  // The machine services its devices when it next looks at the clock.
  for (int i = 0; i < 200 && received.size() < 2; ++i) InPort(0x3FD);
  EXPECT_EQ(received, (std::vector<uint8_t>{'o', 'k'}));
  EXPECT_EQ(devices->Pics().Master().Isr(), 0x00);
}

}  // namespace
}  // namespace pc
