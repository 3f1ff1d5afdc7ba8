// Running a child program: the vectors the run-time takes over are given
// back to their earlier owners while the child runs.
#include "pc/dos/dos_exec.h"

#include <gtest/gtest.h>

#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/machine_fixture.h"

namespace {

using pc::FarPtr;
using pc::ReadVector;
using qs_test::MachineTest;
namespace dos = pc::dos;

TEST_F(MachineTest, TheRunTimesVectorsGoBackToTheirOwnersAroundAChild) {
  // As the machine booted: IRQ 13's vector (75h) is the BIOS's, divide
  // error's (00h) and Ctrl-C's (23h) nobody's.
  const FarPtr boot_00 = ReadVector(0x00);
  const FarPtr boot_23 = ReadVector(0x23);
  const FarPtr boot_75 = ReadVector(0x75);
  ASSERT_NE(boot_75, FarPtr{}) << "the BIOS should own IRQ 13's vector";
  // The program takes over three of them, and a serial port's vector, which
  // stays with the program while a child runs.
  const FarPtr own_00{0x1000, 0x0010};
  const FarPtr own_23{0x1000, 0x0023};
  const FarPtr own_75{0x1000, 0x0075};
  const FarPtr serial_0c{0x1000, 0x000C};
  dos::SetIntVec(0x00, own_00);
  dos::SetIntVec(0x23, own_23);
  dos::SetIntVec(0x75, own_75);
  dos::SetIntVec(0x0C, serial_0c);

  dos::SwapVectors();
  EXPECT_EQ(ReadVector(0x00), boot_00);
  EXPECT_EQ(ReadVector(0x23), boot_23);
  EXPECT_EQ(ReadVector(0x75), boot_75);
  EXPECT_EQ(ReadVector(0x0C), serial_0c);
  EXPECT_EQ(dos::Exec("/bin/true", ""), 0);
  dos::SwapVectors();

  EXPECT_EQ(ReadVector(0x00), own_00);
  EXPECT_EQ(ReadVector(0x23), own_23);
  EXPECT_EQ(ReadVector(0x75), own_75);
  EXPECT_EQ(ReadVector(0x0C), serial_0c);
}

TEST_F(MachineTest, TheChildsEndIsItsReturnCodeReadOnce) {
  EXPECT_EQ(dos::Exec("/bin/false", ""), 0);
  EXPECT_EQ(dos::GetReturnCode(), 0x0001);  // exit status 1, ended on its own
  EXPECT_EQ(dos::GetReturnCode(), 0);       // as DOS: handed out once
  EXPECT_EQ(dos::Exec("/bin/true", ""), 0);
  EXPECT_EQ(dos::GetReturnCode(), 0);
  // A program that cannot start leaves no return code of its own.
  EXPECT_EQ(dos::Exec("/bin/false", ""), 0);
  EXPECT_NE(dos::Exec("/nonexistent/program", ""), 0);
  EXPECT_EQ(dos::GetReturnCode(), 0x0001);
}

}  // namespace
