// An open port's line settings, programmed into and read back from the
// UART model.
#include "serial/uart_line.h"

#include <gtest/gtest.h>

#include "serial_fixture.h"

namespace {

using pc::UartKind;
using qs_test::SerialDriverTest;
using namespace pc::uart_reg;

// Opens COM1 on a simulated 16450 and checks both directions of the line settings: SetLine turns
// speed and frame into divisor and LCR, and GetLine turns those registers back into numbers. The
// tests also compare the copies kept in the ComPort, which must follow the UART on success and
// stay as they were on a rejected speed.
constexpr uint16_t kCom1 = 0x3F8;

TEST_F(SerialDriverTest, SetLineProgramsDivisorAndFrame) {
  InstallCom1();
  ComPort* port = Open();
  struct Case {
    int32_t baud;
    uint32_t divisor;
  };
  // The divisor is 115200 / baud without the fraction: 110 gives 1047.27, so 1047.
  const Case speeds[] = {{300, 384}, {2400, 48}, {9600, 12},  {19200, 6},
                         {38400, 3}, {57600, 2}, {115200, 1}, {110, 1047}};
  for (const Case& c : speeds) {
    SetLine(port, c.baud, 0, 8, 1);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(UartAt().Divisor(), c.divisor) << c.baud;
    EXPECT_EQ(port->Baud, c.baud);
  }
  struct Frame {
    uint8_t parity, data_bits, stop_bits, lcr;
  };
  // LCR holds data bits less 5 in bits 0-1, the second stop bit in bit 2 and parity from bit 3: 7
  // data bits, 2 stop bits and parity 2 give 02h + 04h + 18h = 1Eh.
  const Frame frames[] = {
      {0, 8, 1, 0x03}, {1, 7, 1, 0x0A}, {2, 7, 2, 0x1E}, {3, 5, 1, 0x28}, {4, 6, 2, 0x3D}};
  for (const Frame& f : frames) {
    SetLine(port, 0, f.parity, f.data_bits, f.stop_bits);  // frame only
    EXPECT_EQ(Reg(port, kLcr), f.lcr);
    // A speed of 0 leaves the divisor of the last speed case, 110.
    EXPECT_EQ(UartAt().Divisor(), 1047u);
  }
}

TEST_F(SerialDriverTest, SetLineRejectsASpeedOutOfRangeWithoutTouchingTheUart) {
  InstallCom1();
  ComPort* port = Open();
  SetLine(port, 9600, 0, 8, 1);
  // Watching starts after the valid call, so even a single register read by a rejected one would
  // show in the trace.
  Watch(kCom1, 8, UartAt());
  for (int32_t baud : {100, 115201, -9600}) {
    SetLine(port, baud, 2, 7, 1);
    EXPECT_EQ(PortStatus, 18903);
    EXPECT_TRUE(trace_.empty());
    EXPECT_EQ(port->Baud, 9600);
    EXPECT_EQ(port->LineControl, 0x03);
  }
}

TEST_F(SerialDriverTest, GetLineReadsTheUartBack) {
  InstallCom1();
  ComPort* port = Open();
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
  };
  const Case cases[] = {
      {0, 0x1B, 115200, 2, 8, 1},  // divisor 0 counts as 115200 bit/s
      {12, 0x03, 9600, 0, 8, 1},  {384, 0x0E, 300, 1, 7, 2}, {3, 0x2B, 38400, 3, 8, 1},
      {6, 0x3C, 19200, 4, 5, 2},  {6, 0x13, 19200, 0, 8, 1},  // parity bits 010b: no parity
  };
  for (const Case& c : cases) {
    // DLAB maps the divisor latch over the data and IER ports; writing c.lcr, whose bit 7 is
    // clear, ends that.
    pc::OutPort(kCom1 + kLcr, 0x80);
    pc::OutPort(kCom1 + kDll, static_cast<uint8_t>(c.divisor));
    pc::OutPort(kCom1 + kDlm, static_cast<uint8_t>(c.divisor >> 8));
    pc::OutPort(kCom1 + kLcr, c.lcr);
    int32_t baud = 0;
    uint8_t parity = 9, data_bits = 0, stop_bits = 0;
    GetLine(port, baud, parity, data_bits, stop_bits, true);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(data_bits, c.data_bits);
    EXPECT_EQ(stop_bits, c.stop_bits);
    EXPECT_EQ(port->Baud, c.baud);
    EXPECT_EQ(Reg(port, kLcr), c.lcr);  // DLAB is off again
  }
}

}  // namespace
