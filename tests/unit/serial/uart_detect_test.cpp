// Finding a UART and telling its kind against the UART model.
#include "serial/uart_detect.h"

#include <gtest/gtest.h>

#include "serial_fixture.h"

namespace {

using pc::UartKind;
using qs_test::SerialDriverTest;
using namespace pc::uart_reg;

// Installs a simulated UART at COM1, probes it with DetectUart or UartPresent, and reads the
// result back through its ports. No test opens the port, so the FIFO and interrupt state checked
// comes from the probe and the test's own writes.
constexpr uint16_t kCom1 = 0x3F8;

TEST_F(SerialDriverTest, DetectUartNamesEachKindAndLeavesTheFifoAsFound) {
  struct Case {
    UartKind kind;
    bool fifo_on_before;
    UartType type;
    uint8_t iir_fifo_bits_after;
  };
  const Case cases[] = {
      {UartKind::k8250B, false, UartType::k8250B, 0x00},
      {UartKind::k16450, false, UartType::k16450, 0x00},
      {UartKind::k16550, false, UartType::k16550, 0x00},
      {UartKind::k16550A, false, UartType::k16550A, 0x00},
      {UartKind::k16550A, true, UartType::k16550A, 0xC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UartTypeNames[static_cast<int>(c.type)]);
    InstallUarts({At(kCom1, 4, c.kind, &line_)});
    if (c.fifo_on_before) pc::OutPort(kCom1 + kFcr, 0x01);  // trigger level 1
    EXPECT_EQ(DetectUart(kCom1, true), c.type);
    EXPECT_EQ(pc::InPort(kCom1 + kIir) & 0xC0, c.iir_fifo_bits_after);
    pc::UninstallSerialDevices(*devices_);
  }
  // The last case is already uninstalled, so dropping the pointer keeps TearDown from uninstalling
  // it a second time.
  devices_.reset();
  EXPECT_EQ(DetectUart(kCom1, true), UartType::kNone);  // open bus reads FFh
}

TEST_F(SerialDriverTest, DetectionOnAnEnabledFifoSetsTriggerLevel14) {
  InstallCom1(UartKind::k16550A);
  pc::OutPort(kCom1 + kFcr, 0x01);
  // IIR reports received data only while IER enables that cause.
  pc::OutPort(kCom1 + kIer, 0x01);
  ASSERT_EQ(DetectUart(kCom1, false), UartType::k16550A);
  // Thirteen bytes stay one short of the new level; at the earlier level of 1, the first byte
  // would already give cause 04h.
  for (int i = 0; i < 13; ++i) UartAt().InjectReceived(static_cast<uint8_t>(i));
  EXPECT_NE(pc::InPort(kCom1 + kIir) & 0x0F, 0x04);
  UartAt().InjectReceived(13);
  EXPECT_EQ(pc::InPort(kCom1 + kIir) & 0x0F, 0x04);
}

TEST_F(SerialDriverTest, UartPresentRejectsAnOpenBus) {
  EXPECT_FALSE(UartPresent(kCom1));
  InstallCom1();
  EXPECT_TRUE(UartPresent(kCom1));
}

}  // namespace
