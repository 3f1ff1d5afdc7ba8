// The machine's settings read from the QUICKSIFT_ variables: a bad value
// names its variable and what it accepts.
#include "pc/machine_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(MachineOptions, BadValuesNameTheVariableAndWhatItAccepts) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected_start;
  };
  const Case cases[] = {
      {"QUICKSIFT_VIDEO", "hercules", "QUICKSIFT_VIDEO=hercules: expected vga"},
      {"QUICKSIFT_ROWS", "24", "QUICKSIFT_ROWS=24: expected"},
      {"QUICKSIFT_ROWS", "x", "QUICKSIFT_ROWS=x: expected"},
      {"QUICKSIFT_CONSOLE", "screen", "QUICKSIFT_CONSOLE=screen: expected auto"},
      {"QUICKSIFT_COM2", "tcp:localhost", "QUICKSIFT_COM2=tcp:localhost: "},
      {"QUICKSIFT_COM1", "fd:x", "QUICKSIFT_COM1=fd:x: "},
      {"QUICKSIFT_COM3", "stdio,fast", "QUICKSIFT_COM3=stdio,fast: "},
      {"QUICKSIFT_MACHINE", "xt", "QUICKSIFT_MACHINE=xt: expected at or ps2"},
      {"QUICKSIFT_DRIVE_C", "", "QUICKSIFT_DRIVE_C is empty"},
      {"QUICKSIFT_LOG", "/nonexistent/logs", "QUICKSIFT_LOG=/nonexistent/logs: expected an"},
      {"QUICKSIFT_LOG", "", "QUICKSIFT_LOG=: expected an existing directory"},
      // Names that are no setting: typos, a port or drive past the last.
      {"QUICKSIFT_CONSOL", "none", "QUICKSIFT_CONSOL: unknown setting (accepted: QUICKSIFT_COM1"},
      {"QUICKSIFT_COM9", "stdio", "QUICKSIFT_COM9: unknown setting"},
      {"QUICKSIFT_COM0", "stdio", "QUICKSIFT_COM0: unknown setting"},
      {"QUICKSIFT_DRIVE_c", "/tmp", "QUICKSIFT_DRIVE_c: unknown setting"},
      {"QUICKSIFT_DRIVE_CC", "/tmp", "QUICKSIFT_DRIVE_CC: unknown setting"},
      {"QUICKSIFT_", "x", "QUICKSIFT_: unknown setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv(c.name, c.value, 1);
    pc::MachineOptions options;
    std::string error;
    EXPECT_FALSE(pc::ReadMachineOptions(options, error));
    EXPECT_EQ(error.rfind(c.expected_start, 0), 0u) << error;
    // A bad line names the forms a line takes (an unknown name does not).
    if (std::string(c.expected_start).rfind("QUICKSIFT_COM", 0) == 0 &&
        std::string(c.expected_start).find('=') != std::string::npos) {
      EXPECT_NE(error.find("expected stdio, fd:N, tcp:HOST:PORT"), std::string::npos) << error;
    }
    unsetenv(c.name);
  }
  setenv("QUICKSIFT_COM1", "tcp:127.0.0.1:2323,telnet", 1);
  setenv("QUICKSIFT_ROWS", "50", 1);
  // The variables the sample batch files read are settings too.
  setenv("QUICKSIFT_DOWNLOADS", "/tmp", 1);
  setenv("QUICKSIFT_LOG", "/tmp", 1);
  setenv("QUICKSIFT_COM8", "none", 1);
  setenv("QUICKSIFT_DRIVE_Z", "/tmp", 1);
  pc::MachineOptions options;
  std::string error;
  EXPECT_TRUE(pc::ReadMachineOptions(options, error)) << error;
  EXPECT_EQ(options.lines[0].text, "tcp:127.0.0.1:2323,telnet");
  EXPECT_EQ(options.bios.screen_rows, 50);
  for (const char* name : {"QUICKSIFT_COM1", "QUICKSIFT_ROWS", "QUICKSIFT_DOWNLOADS",
                           "QUICKSIFT_COM8", "QUICKSIFT_DRIVE_Z"}) {
    unsetenv(name);
  }
}

}  // namespace
