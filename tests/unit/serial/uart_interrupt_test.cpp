// The interrupt handler and the rings, against the UART and 8259 models.
#include "serial/uart_interrupt.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/ports.h"
#include "serial/tick_timer.h"
#include "serial/uart_detect.h"
#include "serial/uart_setup.h"
#include "serial_fixture.h"

namespace {

using pc::ReceiveError;
using pc::UartKind;
using qs_test::SerialDriverTest;
using namespace pc::uart_reg;

constexpr uint16_t kCom1 = 0x3F8;

uint8_t Take(ComPort* port) {
  char ch = 0;
  GetChar(port, ch);
  return static_cast<uint8_t>(ch);
}

TEST_F(SerialDriverTest, ReceivedBytesComeOutInOrderThroughTheRing) {
  InstallCom1();
  ComPort* port = Open();
  line_.input = {'H', 'i', '!'};
  Run(8);
  ASSERT_EQ(port->InCount, 3);
  EXPECT_TRUE(CharReady(port));
  EXPECT_EQ(Take(port), 'H');
  EXPECT_EQ(Take(port), 'i');
  EXPECT_EQ(Take(port), '!');
  EXPECT_EQ(PortStatus, 0);
  EXPECT_FALSE(CharReady(port));
}

TEST_F(SerialDriverTest, GetCharOnAnEmptyRingGives255And2922) {
  InstallCom1();
  ComPort* port = Open();
  char ch = 'x';
  GetChar(port, ch);
  EXPECT_EQ(static_cast<uint8_t>(ch), 0xFF);
  EXPECT_EQ(PortStatus, serial_codes::kNotEnoughBytes);
  EXPECT_EQ(port->InCount, 0);
}

TEST_F(SerialDriverTest, AFullRingCountsLostBytesAndReportsThemOnce) {
  InstallCom1();
  ComPort* port = Open(0, 10, 10);
  Arrive({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(port->InCount, 10);
  EXPECT_EQ(port->LostCount, 2);
  EXPECT_EQ(Take(port), 1);
  EXPECT_EQ(PortStatus, 12921);
  EXPECT_EQ(port->LostCount, 0);
  EXPECT_EQ(Take(port), 2);
  EXPECT_EQ(PortStatus, 0);
  for (uint8_t b = 3; b <= 10; ++b) EXPECT_EQ(Take(port), b);
}

TEST_F(SerialDriverTest, LineErrorsAreReportedByTheNextGetCharHighestFirst) {
  struct Case {
    const char* what;
    std::vector<ReceiveError> errors;  // one byte each
    bool overrun;                      // a byte arrives while one is unread
    bool lost;                         // bytes were lost to a full ring as well
    std::vector<uint16_t> statuses;    // of the GetChar calls that follow
  };
  const Case cases[] = {
      {"parity", {ReceiveError::kParity}, false, false, {12902}},
      {"framing", {ReceiveError::kFraming}, false, false, {12903}},
      {"parity and framing",
       {ReceiveError::kParity, ReceiveError::kFraming},
       false,
       false,
       {12902, 0}},
      {"overrun and framing", {ReceiveError::kFraming}, true, false, {12901, 0}},
      {"a line error before the lost bytes",
       {ReceiveError::kParity},
       false,
       true,
       {12902, 12921, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    InstallCom1();
    ComPort* port = Open(0, 10, 10);
    if (c.lost) Arrive(std::vector<uint8_t>(12, 'L'));
    for (ReceiveError e : c.errors) Arrive({'E'}, e);
    if (c.overrun) {
      pc::DisableInterrupts();  // the handler is kept out, so the UART overruns
      UartAt().InjectReceived('a');
      UartAt().InjectReceived('b');
      pc::EnableInterrupts();
      Run(2);
    }
    for (uint16_t status : c.statuses) {
      char ch = 0;
      GetChar(port, ch);
      EXPECT_EQ(PortStatus, status);
      EXPECT_NE(static_cast<uint8_t>(ch), 0xFF);  // the byte is valid with any report
    }
    TearDown();
  }
}

TEST_F(SerialDriverTest, PeekCharLooksAheadWithoutTaking) {
  InstallCom1();
  ComPort* port = Open(0, 10, 10);
  // Move the ring's start along first, so the look-ahead wraps.
  Arrive({0, 0, 0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 8; ++i) Take(port);
  Arrive({'a', 'b', 'c', 'd', 'e'});
  struct Case {
    uint16_t index;
    uint8_t ch;
    uint16_t status;
  };
  const Case cases[] = {{1, 'a', 0}, {3, 'c', 0}, {5, 'e', 0}, {6, 0xFF, 2922}, {0, 0xFF, 2922}};
  for (const Case& c : cases) {
    char ch = 0;
    PeekChar(port, ch, c.index);
    EXPECT_EQ(static_cast<uint8_t>(ch), c.ch) << c.index;
    EXPECT_EQ(PortStatus, c.status) << c.index;
  }
  EXPECT_EQ(port->InCount, 5);
  EXPECT_EQ(Take(port), 'a');
}

TEST_F(SerialDriverTest, TheRingWrapsAroundWithoutLosingOrder) {
  InstallCom1();
  ComPort* port = Open(0, 10, 10);
  uint8_t next_in = 0;
  uint8_t next_out = 0;
  for (int round = 0; round < 25; ++round) {
    int fill = 3 + round % 8;  // 3..10 bytes: the wrap falls at many places
    for (int i = 0; i < fill; ++i) Arrive({next_in++});
    ASSERT_EQ(port->InCount, fill);
    while (CharReady(port)) ASSERT_EQ(Take(port), next_out++);
  }
  EXPECT_EQ(next_out, next_in);
  EXPECT_EQ(port->LostCount, 0);
}

TEST_F(SerialDriverTest, OneFifoInterruptTakesEveryWaitingByte) {
  InstallCom1(UartKind::k16550A);
  ComPort* port = Open();
  SetFifo(kCom1, true, 14);
  WatchPics();
  pc::DisableInterrupts();
  for (uint8_t b = 1; b <= 15; ++b) UartAt().InjectReceived(b);
  pc::EnableInterrupts();
  Run(1);
  EXPECT_EQ(port->InCount, 15);
  EXPECT_EQ(WritesTo(0x20), (std::vector<uint8_t>{0x20}));
  for (uint8_t b = 1; b <= 15; ++b) EXPECT_EQ(Take(port), b);
}

TEST_F(SerialDriverTest, EndOfInterruptGoesToTheSlaveFirstForIrq10) {
  struct Case {
    int irq;
    uint8_t vector;
    UartKind kind;
    std::vector<uint16_t> eoi_ports;
  };
  const Case cases[] = {{10, 0x72, UartKind::k16550A, {0xA0, 0x20}},
                        {4, 0x0C, UartKind::k16450, {0x20}},
                        {4, 0x0C, UartKind::k8250B, {0x20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.irq);
    SetUp();
    InstallUarts({At(kCom1, c.irq, c.kind, &line_)});
    SetPortTableEntry(0, 0, static_cast<uint8_t>(c.irq), c.vector);
    ComPort* port = Open();
    Watch(kCom1, 8, UartAt());
    WatchPics();
    // Two causes at once: a line error and a received byte; one interrupt.
    UartAt().InjectReceived('x', ReceiveError::kParity);
    Run(2);
    EXPECT_EQ(port->InCount, 1);
    std::vector<uint16_t> eoi_ports;
    for (const auto& a : trace_) {
      if (a.write && (a.port == 0x20 || a.port == 0xA0) && a.value == 0x20) {
        eoi_ports.push_back(a.port);
      }
    }
    EXPECT_EQ(eoi_ports, c.eoi_ports);
    // After the EOI, IER goes to 0 and back, which re-arms the edge; the
    // 8250B is left alone.
    std::vector<uint8_t> ier = WritesTo(kCom1 + kIer);
    if (c.kind == UartKind::k8250B) {
      EXPECT_TRUE(ier.empty());
    } else {
      EXPECT_EQ(ier, (std::vector<uint8_t>{0x00, kIerDefault}));
    }
    // The slave's in-service bit is gone, so the next byte interrupts too.
    UartAt().InjectReceived('y');
    Run(2);
    EXPECT_EQ(port->InCount, 2);
    TearDown();
  }
}

TEST_F(SerialDriverTest, TheTransmitterStartsOnTheFirstByteAndStopsWhenTheRingIsEmpty) {
  InstallCom1();
  ComPort* port = Open();
  Watch(kCom1, 8, UartAt());
  ASSERT_TRUE(port->TxIdle);
  PutChar(port, 'A');
  EXPECT_EQ(PortStatus, 0);
  // Written to THR at once, with the transmitter-empty interrupt turned on.
  EXPECT_EQ(WritesTo(kCom1 + kThr), (std::vector<uint8_t>{'A'}));
  EXPECT_EQ(WritesTo(kCom1 + kIer).back(), kIerWithTx);
  EXPECT_TRUE(port->TxIntEnabled);
  EXPECT_EQ(port->OutCount, 0);
  Run(4);  // the transmitter-empty interrupt finds nothing queued
  EXPECT_TRUE(port->TxIdle);
  EXPECT_FALSE(port->TxIntEnabled);
  EXPECT_EQ(Reg(port, kIer), kIerDefault);
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{'A'}));

  for (char c : std::string("hello")) PutChar(port, c);
  Run(20);
  EXPECT_EQ(line_.output, (std::vector<uint8_t>{'A', 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(port->TxIdle);
  EXPECT_EQ(Reg(port, kIer), kIerDefault);
}

TEST_F(SerialDriverTest, PutCharOnAFullRingDropsTheByteWith12921) {
  InstallCom1();
  line_.transmit_room = 0;  // the far end holds the line
  ComPort* port = Open(0, 100, 10);
  PutChar(port, 'x');  // into THR, where it stays
  for (int i = 0; i < 10; ++i) PutChar(port, static_cast<char>('0' + i));
  EXPECT_EQ(port->OutCount, 10);
  EXPECT_EQ(OutputRoom(port), 0);
  EXPECT_FALSE(TransmitReady(port));
  PutChar(port, 'y');
  EXPECT_EQ(PortStatus, 12921);
  EXPECT_EQ(port->OutCount, 10);

  line_.transmit_room = qs_test::ScriptedLine::kUnlimited;
  Run(40);
  EXPECT_EQ(line_.output,
            (std::vector<uint8_t>{'x', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

TEST_F(SerialDriverTest, StartTransmitOnAnEmptyRingSendsNothing) {
  InstallCom1();
  ComPort* port = Open();
  StartTransmit(port);
  Run(4);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_TRUE(line_.output.empty());
}

TEST_F(SerialDriverTest, FlushBuffersEmptiesOneOrBothRings) {
  InstallCom1();
  line_.transmit_room = 0;
  ComPort* port = Open(0, 50, 50);
  Arrive({1, 2, 3});
  for (int i = 0; i < 5; ++i) PutChar(port, 'z');
  FlushBuffers(port, true, false);
  EXPECT_EQ(port->InCount, 0);
  EXPECT_EQ(port->OutCount, 4);
  FlushBuffers(port, false, true);
  EXPECT_EQ(port->OutCount, 0);
  uint16_t in_free = 0, out_free = 0, in_used = 9, out_used = 9;
  BufferStatus(port, in_free, out_free, in_used, out_used);
  EXPECT_EQ(in_free, 50);
  EXPECT_EQ(out_free, 50);
  EXPECT_EQ(in_used, 0);
  EXPECT_EQ(out_used, 0);
  Arrive({7});
  EXPECT_EQ(Take(port), 7);  // the ring works on from where it was emptied
}

TEST_F(SerialDriverTest, ModemStatusDeltasStickUntilTheDoorClearsThem) {
  InstallCom1();
  ComPort* port = Open();
  ASSERT_TRUE(CarrierDetected(port));
  line_.modem_inputs = pc::kLineCts | pc::kLineDsr;  // the caller hangs up
  Run(4);
  EXPECT_FALSE(CarrierDetected(port));
  EXPECT_EQ(port->ModemStatus & 0x08, 0x08);  // delta DCD kept
  EXPECT_EQ(ReadModemStatus(port, 0xF0) & 0x08, 0x08);
  EXPECT_EQ(port->ModemStatus & 0x0F, 0);
}

TEST_F(SerialDriverTest, GetLineStatusReplacesTheCollectedBits) {
  InstallCom1();
  ComPort* port = Open();
  port->LineStatus = 0x0E;
  EXPECT_EQ(GetLineStatus(port), 0x60);
  EXPECT_EQ(port->LineStatus, 0x60);
}

pc::ManualClock* g_clock = nullptr;
pc::SerialDevices* g_devices = nullptr;
int g_passes = 0;
// Each pass of the wait moves the clock on by one tick and lets the UART
// move bytes to the line, as the machine's host service does.
bool TickPerPass() {
  ++g_passes;
  g_clock->AdvanceTicks(1);
  g_devices->Service();
  return false;
}

// DrainOutput waits, a pass a tick, until the ring has emptied or the time
// is up; what is still in the ring then stays there.
struct DrainCase {
  const char* name;
  const char* text;
  bool line_takes_output;  // once the text is in the ring
  uint16_t status;
  uint16_t left_in_ring;
  int min_passes;
  int max_passes;
};

class DrainOutputTest : public SerialDriverTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainOutputTest, WaitsForTheRingToEmptyOrTheTimeToRunOut) {
  const DrainCase& c = GetParam();
  InstallCom1();
  line_.transmit_room = 0;
  ComPort* port = Open();
  for (char ch : std::string(c.text)) PutChar(port, ch);
  // The first byte is in the holding register, the rest in the ring.
  ASSERT_EQ(port->OutCount, std::string(c.text).size() - 1);
  line_.transmit_room = c.line_takes_output ? qs_test::ScriptedLine::kUnlimited : 0;
  g_clock = &clock_;
  g_devices = devices_.get();
  g_passes = 0;
  port->AbortTest = &TickPerPass;
  DrainOutput(port, 100);
  EXPECT_EQ(PortStatus, c.status);
  EXPECT_EQ(port->OutCount, c.left_in_ring);
  const std::string text = c.line_takes_output ? c.text : "";
  EXPECT_EQ(line_.output, std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_GE(g_passes, c.min_passes);
  EXPECT_LE(g_passes, c.max_passes);
}

INSTANTIATE_TEST_SUITE_P(
    SerialDriverTest, DrainOutputTest,
    ::testing::Values(
        // Nothing is discarded when the time runs out.
        DrainCase{"TimesOutWhenTheLineTakesNothing", "stuck", false, 12923, 4, 100, 102},
        DrainCase{"ReturnsOnceTheBytesHaveLeft", "bye", true, 0, 0, 0, 9}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.name); });

}  // namespace
