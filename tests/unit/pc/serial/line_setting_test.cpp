// The machine's settings taken apart: a COM port's line setting, its
// endpoint and options.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine_settings.h"

namespace {

// Takes COM port settings apart and checks the parts. A setting is an endpoint (none, stdio, fd,
// tcp or tty), then options after commas, and the results land in one LineSetting that the cases
// share. With no options the UART is a 16550A, and telnet and pace are off. Option names and the
// value Auto match in either case, and the text field keeps the setting as it was written. Square
// brackets part an IPv6 address from its port, so "tcp:[::1]:2323" gives host "::1" and port 2323.
// Refused settings include an empty one, a missing host or port, port 65536 (one past the 16-bit
// limit), an empty option after a trailing comma, and unknown names or values.
TEST(LineSetting, ParsesKindsAndOptions) {
  pc::LineSetting setting;
  std::string error;
  ASSERT_TRUE(pc::ParseLineSetting("stdio", setting, error)) << error;
  EXPECT_EQ(setting.endpoint.Kind(), "stdio");
  EXPECT_EQ(setting.uart, pc::UartKind::k16550A);
  EXPECT_FALSE(setting.options.telnet || setting.options.pace);

  ASSERT_TRUE(pc::ParseLineSetting("fd:3,telnet,uart=16450,pace", setting, error)) << error;
  EXPECT_EQ(setting.endpoint.Kind(), "fd");
  EXPECT_EQ(setting.endpoint.fd, 3);
  EXPECT_TRUE(setting.options.telnet);
  EXPECT_TRUE(setting.options.pace);
  EXPECT_EQ(setting.uart, pc::UartKind::k16450);
  EXPECT_EQ(setting.text, "fd:3,telnet,uart=16450,pace");

  ASSERT_TRUE(pc::ParseLineSetting("tcp:[::1]:2323,UART=8250B", setting, error)) << error;
  EXPECT_EQ(setting.endpoint.Kind(), "tcp");
  EXPECT_EQ(setting.endpoint.host, "::1");
  EXPECT_EQ(setting.endpoint.port, 2323);
  EXPECT_EQ(setting.uart, pc::UartKind::k8250B);

  ASSERT_TRUE(pc::ParseLineSetting("tty:/dev/ttyS1,uart=16550", setting, error)) << error;
  EXPECT_EQ(setting.endpoint.Kind(), "tty");
  EXPECT_EQ(setting.endpoint.path, "/dev/ttyS1");
  EXPECT_EQ(setting.uart, pc::UartKind::k16550);

  ASSERT_TRUE(pc::ParseLineSetting("none,uart=16450", setting, error)) << error;
  EXPECT_EQ(setting.endpoint.Kind(), "none");

  // UTF-8 for the caller: off unless asked, always, or as the probe finds.
  EXPECT_EQ(setting.options.utf8, pc::host::LineUtf8Option::kOff);
  ASSERT_TRUE(pc::ParseLineSetting("tcp:127.0.0.1:23,telnet,utf8", setting, error)) << error;
  EXPECT_EQ(setting.options.utf8, pc::host::LineUtf8Option::kAlways);
  EXPECT_TRUE(setting.options.telnet);
  ASSERT_TRUE(pc::ParseLineSetting("stdio,UTF8=Auto,pace", setting, error)) << error;
  EXPECT_EQ(setting.options.utf8, pc::host::LineUtf8Option::kAuto);
  EXPECT_TRUE(setting.options.pace);
  EXPECT_NE(pc::LineSettingForms().find("utf8[=auto]"), std::string::npos);

  for (const char* bad : {"", "fd:", "fd:x", "tcp:127.0.0.1", "tcp::23", "tcp:h:65536",
                          "tty:", "stdio,", "stdio,fast", "stdio,uart=8251", "serial",
                          "stdio,utf8=", "stdio,utf8=yes", "stdio,utf8auto"}) {
    EXPECT_FALSE(pc::ParseLineSetting(bad, setting, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
