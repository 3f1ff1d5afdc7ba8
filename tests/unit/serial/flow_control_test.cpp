// XON/XOFF and modem-line flow control, against the UART and 8259 models.
#include "serial/flow_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "serial/uart_interrupt.h"
#include "serial/uart_setup.h"
#include "serial_fixture.h"

namespace {

using qs_test::SerialDriverTest;

// Runs the serial driver against a scripted line: Arrive delivers received bytes, Run gives the
// models time to work, and line_ records the bytes and modem lines that come out. On the receiving
// side a ring filled past its stop level sends XOFF or drops a line, and reading it down below the
// resume level undoes that. On the sending side a received XOFF or a low CTS keeps queued bytes in
// the transmit ring. Set-up calls leave their result in the global PortStatus.
constexpr uint8_t kXon = 17;
constexpr uint8_t kXoff = 19;

long CountOf(const std::vector<uint8_t>& bytes, uint8_t b) {
  return std::count(bytes.begin(), bytes.end(), b);
}

// Takes bytes one by one through GetChar, because the driver releases a hold as the ring is read.
// With `left` or fewer bytes waiting it does nothing.
void TakeUntil(ComPort* port, uint16_t left) {
  char ch = 0;
  while (port->InCount > left) GetChar(port, ch);
}

TEST_F(SerialDriverTest, XoffIsSentOnceAtTheStopLevelAndXonOnceBelowTheResumeLevel) {
  InstallCom1();
  ComPort* port = Open(0, 100, 100);
  SetSoftwareFlow(port, true, 80, 20, kSwFlowReceive | kSwFlowTransmit);
  ASSERT_EQ(PortStatus, 0);
  // The level is compared with what is already waiting, so filling the ring to exactly 80 sends
  // nothing and the 81st byte is the trigger.
  Arrive(std::vector<uint8_t>(80, 'a'));
  EXPECT_EQ(CountOf(line_.output, kXoff), 0);
  Arrive({'b'});  // arrives while 80 are waiting
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{kXoff}));
  EXPECT_TRUE(port->XoffSent);
  EXPECT_EQ(SoftwareFlowState(port), kFlowReceivingHeld);
  Arrive(std::vector<uint8_t>(10, 'c'));  // the remote end was slow to stop
  EXPECT_EQ(CountOf(line_.output, kXoff), 1);

  // Stopping at exactly 20 must not resume; the count has to go below the level, which happens at
  // 19.
  TakeUntil(port, 20);
  EXPECT_EQ(CountOf(line_.output, kXon), 0);
  TakeUntil(port, 19);
  Run(4);
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{kXoff, kXon}));
  TakeUntil(port, 0);
  EXPECT_EQ(CountOf(line_.output, kXon), 1);
  EXPECT_EQ(SoftwareFlowState(port), kFlowOn);
}

TEST_F(SerialDriverTest, ReceivedXoffHoldsSendingAndXonResumesIt) {
  InstallCom1();
  ComPort* port = Open(0, 100, 100);
  // Zero thresholds are accepted here because the options leave out the receiving side, the one
  // that uses them.
  SetSoftwareFlow(port, true, 0, 0, kSwFlowTransmit);
  ASSERT_EQ(PortStatus, 0);
  Arrive({kXoff});
  EXPECT_EQ(SoftwareFlowState(port), kFlowSendingHeld);
  for (char c : std::string("held")) PutChar(port, c);
  Run(10);
  EXPECT_TRUE(line_.output.empty());
  // All four bytes are still in the ring: sending was held before the first of them was queued, so
  // none went to the UART.
  EXPECT_EQ(port->OutCount, 4);
  Arrive({kXon});
  Run(10);
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{'h', 'e', 'l', 'd'}));
  EXPECT_EQ(port->InCount, 0);  // neither character was stored
}

TEST_F(SerialDriverTest, XoffArrivingMidStreamStopsAfterTheByteInProgress) {
  InstallCom1();
  // With no room on the line the first byte stays in the transmitter, so the XOFF finds one byte
  // on its way and two still in the ring.
  line_.transmit_room = 0;
  ComPort* port = Open(0, 100, 100);
  SetSoftwareFlow(port, true, 0, 0, kSwFlowTransmit);
  for (char c : std::string("abc")) PutChar(port, c);  // 'a' in THR
  Arrive({kXoff});
  line_.transmit_room = qs_test::ScriptedLine::kUnlimited;
  Run(10);
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{'a'}));
  EXPECT_EQ(port->OutCount, 2);
  // With this interrupt off, nothing pulls 'b' and 'c' from the ring, so a resume has to start the
  // transmitter again as well as lift the hold.
  EXPECT_EQ(Reg(port, pc::uart_reg::kIer), kIerDefault);  // the transmitter interrupt switched off
  SetFlowChars(port, kXon, kXoff, true);                  // a resume from the program
  Run(10);
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(SerialDriverTest, FlowSetUpChecksItsThresholds) {
  InstallCom1();
  ComPort* port = Open(0, 100, 100);
  struct Case {
    const char* what;
    bool hardware;
    uint16_t stop_at;
    uint16_t resume_at;
    uint16_t options;
    uint16_t status;
  };
  // Levels of 5 and 5 are refused with option 01h and accepted with 02h, which shows that the
  // levels matter for the receiving side alone. Both levels may equal the ring size, as the last
  // case shows.
  const Case cases[] = {
      {"receive side, stop level below 10", false, 5, 5, 0x01, 18901},
      {"transmit side only: thresholds unused", false, 5, 5, 0x02, 0},
      {"stop level above the ring", false, 101, 20, 0x03, 18901},
      {"resume level above the stop level", false, 50, 51, 0x01, 18901},
      {"lines without options", true, 50, 20, 0x00, 18904},
      {"lines, resume level below 10", true, 50, 9, 0x01, 18901},
      {"lines, whole ring", true, 100, 100, 0x01, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Switches both kinds of flow control off by hand. The second case succeeds and the third must
    // be seen as off after its refusal, which would fail if the second were still in force.
    port->SwFlowOptions = 0;
    port->HwRxMask = 0;
    if (c.hardware) {
      SetHardwareFlow(port, true, c.stop_at, c.resume_at, c.options);
    } else {
      SetSoftwareFlow(port, true, c.stop_at, c.resume_at, static_cast<uint8_t>(c.options));
    }
    EXPECT_EQ(PortStatus, c.status);
    bool on =
        c.hardware ? HardwareFlowState(port) != kFlowOff : SoftwareFlowState(port) != kFlowOff;
    EXPECT_EQ(on, c.status == 0);  // a refused set-up changes nothing
  }
}

TEST_F(SerialDriverTest, SendingWaitsForCtsAndResumesAtTheModemStatusInterrupt) {
  line_.modem_inputs = pc::kLineDsr | pc::kLineDcd;  // CTS low
  InstallCom1();
  ComPort* port = Open(0, 100, 100);
  SetHardwareFlow(port, true, 90, 50, 0x08);
  for (char c : std::string("cts")) PutChar(port, c);
  Run(10);
  EXPECT_TRUE(line_.output.empty());
  EXPECT_EQ(port->TxHold, TxHoldCause::kModemLines);
  EXPECT_EQ(HardwareFlowState(port), kFlowSendingHeld);
  // No PutChar follows, so the change on CTS alone has to restart the sending.
  line_.modem_inputs |= pc::kLineCts;
  Run(10);
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{'c', 't', 's'}));
  EXPECT_EQ(HardwareFlowState(port), kFlowOn);
}

TEST_F(SerialDriverTest, DtrDropsOnceAtTheStopLevelAndRisesBelowTheResumeLevel) {
  InstallCom1();
  ComPort* port = Open(0, 100, 100);
  SetDtr(port, true);
  SetRts(port, true);
  // Raising both lines was recorded too; dropping those entries leaves just what flow control
  // does.
  line_.modem_outputs.clear();
  SetHardwareFlow(port, true, 60, 30, 0x01);
  Arrive(std::vector<uint8_t>(60, 'd'));
  EXPECT_TRUE(line_.modem_outputs.empty());
  // The first of these five bytes finds 60 waiting and drops DTR. The other four must not add a
  // second entry.
  Arrive(std::vector<uint8_t>(5, 'e'));
  using Lines = std::vector<qs_test::ScriptedLine::ModemOutputs>;
  EXPECT_EQ(line_.modem_outputs, (Lines{{false, true}}));  // DTR down, RTS kept
  EXPECT_EQ(HardwareFlowState(port), kFlowReceivingHeld);
  TakeUntil(port, 30);
  EXPECT_EQ(line_.modem_outputs.size(), 1u);
  TakeUntil(port, 29);
  EXPECT_EQ(line_.modem_outputs, (Lines{{false, true}, {true, true}}));
  EXPECT_EQ(HardwareFlowState(port), kFlowOn);
}

TEST_F(SerialDriverTest, FlushingTheReceiveRingReleasesBothHolds) {
  InstallCom1();
  ComPort* port = Open(0, 100, 100);
  SetDtr(port, true);
  SetRts(port, true);
  SetHardwareFlow(port, true, 40, 20, 0x02);  // RTS
  SetSoftwareFlow(port, true, 40, 20, kSwFlowReceive);
  Arrive(std::vector<uint8_t>(45, 'f'));
  ASSERT_TRUE(port->XoffSent);
  ASSERT_TRUE(port->RxHeldByLines);
  // Bit 0 is DTR and bit 1 is RTS, so 01h means that RTS alone went down.
  EXPECT_EQ(Reg(port, pc::uart_reg::kMcr) & 0x03, 0x01);
  // Empties the receive ring only. After that no byte is left for GetChar to take, so no later
  // read could cross the resume level and the flush has to release both holds itself.
  FlushBuffers(port, true, false);
  Run(4);
  EXPECT_FALSE(port->XoffSent);
  EXPECT_FALSE(port->RxHeldByLines);
  // Both lines are up again, and OUT2 (08h), which lets the UART's interrupt reach the PC's
  // interrupt controller, is still set.
  EXPECT_EQ(Reg(port, pc::uart_reg::kMcr) & 0x0B, 0x0B);
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{kXoff, kXon}));
}

TEST_F(SerialDriverTest, EqualFlowCharactersAreRefusedButResumeStillActs) {
  InstallCom1();
  ComPort* port = Open();
  port->TxHeldByXoff = true;
  // An arbitrary mark that shows whether the call writes the status at all.
  PortStatus = 55;
  SetFlowChars(port, 'Q', 'Q', true);
  EXPECT_EQ(PortStatus, 55);  // untouched
  EXPECT_FALSE(port->TxHeldByXoff);
  EXPECT_EQ(port->XonChar, 17);
  EXPECT_EQ(port->XoffChar, 19);
  SetFlowChars(port, 'Q', 'S', false);
  EXPECT_EQ(port->XonChar, 'Q');
  EXPECT_EQ(port->XoffChar, 'S');
}

TEST_F(SerialDriverTest, SwitchingFlowOffKeepsAHoldInPlace) {
  InstallCom1();
  ComPort* port = Open();
  SetSoftwareFlow(port, true, 0, 0, kSwFlowTransmit);
  Arrive({kXoff});
  SetSoftwareFlow(port, false, 0, 0, 0);
  // The state reads as off although the hold flag is still set, so it cannot tell a caller that a
  // hold remains.
  EXPECT_EQ(SoftwareFlowState(port), kFlowOff);
  EXPECT_TRUE(port->TxHeldByXoff);
}

}  // namespace
