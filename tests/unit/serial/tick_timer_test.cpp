// Tick timers across midnight and the bounded waits for the transmitter.
#include "serial/tick_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pc/core/clock.h"
#include "pc/machine_fixture.h"
#include "pc/serial/serial_devices.h"
#include "serial/port_procs.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_line.h"
#include "serial/uart_setup.h"
#include "serial_fixture.h"

namespace {

class TickTimerTest : public qs_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    PortProcsStartUp();
    UartDriverStartUp();
  }
};

TEST_F(TickTimerTest, SetTimerCutsTheLengthToOneDay) {
  clock_.SetTicks(5000);
  TickTimer timer;
  SetTimer(timer, 2'000'000);
  EXPECT_EQ(timer.Start, 5000);
  EXPECT_EQ(timer.Expire, 5000 + 1573040);
  SetTimer(timer, 100);
  EXPECT_EQ(timer.Expire, 5100);
}

TEST_F(TickTimerTest, TimerExpiresAcrossMidnightAndAtZeroLength) {
  struct Case {
    const char* what;
    uint32_t set_at;
    int32_t length;
    uint32_t later;  // ticks after setting
    bool expired;
  };
  const Case cases[] = {
      {"100 ticks after midnight, 60 short of Expire", 1573040 - 140, 300, 240, false},
      {"200 ticks after midnight, 40 past Expire", 1573040 - 140, 300, 340, true},
      {"exactly at Expire", 1573040 - 140, 300, 300, false},
      {"one past Expire", 1573040 - 140, 300, 301, true},
      {"zero length, count unchanged", 1000, 0, 0, false},
      {"zero length, one tick later", 1000, 0, 1, true},
      {"same day, before Expire", 1000, 50, 49, false},
      {"same day, past Expire", 1000, 50, 51, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock_.SetTicks(c.set_at);
    TickTimer timer;
    SetTimer(timer, c.length);
    clock_.AdvanceTicks(c.later);
    EXPECT_EQ(TimerExpired(timer), c.expired);
  }
}

int g_abort_after = 0;
bool AbortAfterSomeCalls() {
  return --g_abort_after < 0;
}

TEST_F(TickTimerTest, WaitEndedTellsTimeoutFromAbortAndLeavesStatusOtherwise) {
  ComPort port;
  clock_.SetTicks(100);
  TickTimer timer;
  SetTimer(timer, 10);

  PortStatus = 1234;
  EXPECT_FALSE(WaitEnded(&port, timer));
  EXPECT_EQ(PortStatus, 1234);

  g_abort_after = 0;
  port.AbortTest = &AbortAfterSomeCalls;
  EXPECT_TRUE(WaitEnded(&port, timer));
  EXPECT_EQ(PortStatus, serial_codes::kAborted);

  clock_.AdvanceTicks(11);
  EXPECT_TRUE(WaitEnded(&port, timer));  // the timer is asked first
  EXPECT_EQ(PortStatus, serial_codes::kTimedOut);
}

pc::ManualClock* g_clock = nullptr;
int g_passes = 0;
// Each pass of a wait moves the machine's clock on by one tick, so a wait
// that never ends by itself ends by its timer.
bool TickPerPass() {
  ++g_passes;
  g_clock->AdvanceTicks(1);
  return false;
}

TEST_F(TickTimerTest, DrainOutputOnAnEmptyRingReturnsAtOnceWithSuccess) {
  ComPort port;
  port.OutSize = 100;
  port.OutCount = 0;
  g_clock = &clock_;
  g_passes = 0;
  port.AbortTest = &TickPerPass;
  PortStatus = 12921;  // left from an earlier operation
  DrainOutput(&port, 100);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(g_passes, 0);
}

TEST_F(TickTimerTest, DrainOutputEndsByAbortWith12926AndKeepsTheBytes) {
  ComPort port;
  port.OutSize = 100;
  port.OutCount = 5;
  g_abort_after = 3;
  port.AbortTest = &AbortAfterSomeCalls;
  DrainOutput(&port, 100);
  EXPECT_EQ(PortStatus, 12926);
  EXPECT_EQ(port.OutCount, 5);
}

TEST_F(TickTimerTest, OutputRoomIsTheFreeSpaceOfTheTransmitRing) {
  ComPort port;
  port.OutSize = 1000;
  port.OutCount = 250;
  port.InSize = 10;
  EXPECT_EQ(OutputRoom(&port), 750);
  PortProcsStartUp();  // no driver: the slot answers 0
  EXPECT_EQ(OutputRoom(&port), 0);
  EXPECT_EQ(PortStatus, serial_codes::kNoDriver);
}

// A paced line on the host's own clock, as in a real run: the machine
// sleeps between characters and takes those whose time has passed one after
// another. The door's output loop must still see every byte leave, in order,
// and every wait end in success.
TEST(PacedLineOnTheHostClock, DrainOutputSendsEveryByteInOrder) {
  for (pc::UartKind kind : {pc::UartKind::k16450, pc::UartKind::k16550A}) {
    SCOPED_TRACE(static_cast<int>(kind));
    pc::MachineOptions options;  // no clock: the host's
    options.console.kind = pc::ConsoleKind::kNone;
    for (auto& line : options.lines) line = pc::NoLine();
    ASSERT_TRUE(pc::Boot(options));
    qs_test::ScriptedLine line;
    pc::SerialPortSetting com1 = pc::StandardComPort(0, &line);
    com1.kind = kind;
    com1.pacing = pc::LinePacing::kCharacterTime;
    std::unique_ptr<pc::SerialDevices> devices =
        pc::InstallSerialDevices(pc::MachineClock(), {&com1, 1});
    PortProcsStartUp();
    UartDriverStartUp();
    ComPort* port = nullptr;
    PortProcs.InitPort(port, 0, 100, 100);
    ASSERT_EQ(PortStatus, 0);
    SetLine(port, 115200, 0, 8, 1);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 1500; ++i) {
      if (OutputRoom(port) == 0) {
        DrainOutput(port, 100);
        ASSERT_EQ(PortStatus, 0);
      }
      sent.push_back(static_cast<uint8_t>(i * 7));
      PutChar(port, static_cast<char>(sent.back()));
      ASSERT_EQ(PortStatus, 0);
    }
    DrainOutput(port, 100);
    EXPECT_EQ(PortStatus, 0);
    // The last byte is in the UART; it leaves one character time later.
    TickTimer timer;
    SetTimer(timer, 100);
    while (line.output.size() < sent.size() && !TimerExpired(timer)) {
    }
    EXPECT_EQ(line.output, sent);
    ClosePort(port);
    pc::UninstallSerialDevices(*devices);
    pc::PowerOff();
  }
}

}  // namespace
