// The machine's notes for the sysop's log: what is wired at a UART address.
#include "pc/serial/line_notes.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/machine_fixture.h"

namespace {

class SerialNoteTest : public qs_test::MachineTest {
 protected:
  void Configure(pc::MachineOptions& options) override {
    // Standard error is open wherever the tests run; the line is not
    // opened unless the program raises DTR.
    std::string error;
    ASSERT_TRUE(pc::ParseLineSetting("fd:2,uart=16450", options.lines[1], error)) << error;
  }
};

TEST_F(SerialNoteTest, SaysWhichPortAnAddressIsAndWhatItsLineIs) {
  EXPECT_EQ(pc::DescribeSerialAddress(0x3F8),
            "3F8h is COM1, and QUICKSIFT_COM1 is none: the machine has no UART there");
  EXPECT_EQ(pc::DescribeSerialAddress(0x2F8), "2F8h is COM2 (QUICKSIFT_COM2=fd:2,uart=16450)");
  EXPECT_EQ(pc::DescribeSerialAddress(0x2E9), "no COM port of the machine is at 2E9h");
  std::string line;
  EXPECT_FALSE(pc::ComLineServesACaller(0, line));
  EXPECT_FALSE(pc::ComLineServesACaller(8, line));
  ASSERT_TRUE(pc::ComLineServesACaller(1, line));
  EXPECT_EQ(line, "QUICKSIFT_COM2=fd:2,uart=16450");
}

}  // namespace
