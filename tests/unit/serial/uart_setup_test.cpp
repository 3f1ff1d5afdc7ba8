// Opening, activating and closing a UART port against the UART and 8259
// models.
#include "serial/uart_setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/runtime/heap.h"
#include "serial/uart_detect.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_line.h"
#include "serial_fixture.h"

namespace {

using pc::UartKind;
using qs_test::SerialDriverTest;
using namespace pc::uart_reg;

// Opens, activates and closes ports over simulated UARTs and interrupt controllers, then checks
// what the driver left in chip registers, interrupt vectors, the heap, the registry and the
// interrupt slots. InstallCom1 or InstallUarts comes before the first open, because InitPort looks
// for a chip and gives up with kNoUart when none answers. Results arrive through the shared
// PortStatus, and a refused open also sets the caller's pointer to null. The failure tests note
// the free heap beforehand and expect the same figure afterwards. The last suite checks how the
// COM3 and COM4 addresses are chosen on two machine models.
constexpr uint16_t kCom1 = 0x3F8;

TEST_F(SerialDriverTest, InitPortFailuresLeaveNothingAllocatedOrTaken) {
  InstallCom1();
  // Only 16,000 bytes of the heap are left free.
  ASSERT_NE(pc::HeapAllocate(pc::HeapFreeTotal() - 16000), nullptr);
  struct Case {
    const char* what;
    uint8_t com_index;
    uint16_t in_size;
    uint16_t out_size;
    uint16_t status;
  };
  // The sizes sit on the edges: 9 is refused while 10 is accepted below, and 65522 is refused
  // while 65521 passes the range test. Two rings of 9000 would each fit in the 16,000 free bytes,
  // but their sum of 18,000 does not, so the failure comes after the first ring could have been
  // had.
  const Case cases[] = {
      {"receive ring too small", 0, 9, 100, serial_codes::kOutOfRange},
      {"transmit ring too large", 0, 100, 65522, serial_codes::kOutOfRange},
      {"largest size passes the range test, not the heap", 0, 65521, 10, serial_codes::kNoMemory},
      {"transmit ring does not fit beside the receive ring", 0, 9000, 9000,
       serial_codes::kNoMemory},
      {"nothing answers at COM2", 1, 100, 100, serial_codes::kNoUart},
      {"no ninth table entry", 9, 100, 100, serial_codes::kNoUart},
  };
  uint32_t free_before = pc::HeapFreeTotal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null start value that is never dereferenced: finding null afterwards proves that
    // InitPort itself cleared the pointer.
    ComPort* port = reinterpret_cast<ComPort*>(1);
    InitPort(port, c.com_index, c.in_size, c.out_size);
    EXPECT_EQ(PortStatus, c.status);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::HeapFreeTotal(), free_before);
    for (ComPort* entry : PortRegistry) EXPECT_EQ(entry, nullptr);
    for (bool in_use : IsrSlotInUse) EXPECT_FALSE(in_use);
  }
  ComPort* port = nullptr;
  InitPort(port, 0, 10, 10);  // smallest rings are accepted
  EXPECT_EQ(PortStatus, 0);
  EXPECT_NE(port, nullptr);
}

TEST_F(SerialDriverTest, AFifthPortFindsNoInterruptSlotAndTheFourStayOpen) {
  // The fifth chip is really present, so the refusal below cannot be kNoUart. Four of the five
  // share IRQ 3, which shows that a slot belongs to a port and not to an IRQ.
  InstallUarts({At(0x3F8, 4, UartKind::k16550A, &line_), At(0x2F8, 3, UartKind::k16550A, &line_),
                At(0x4220, 3, UartKind::k16450, &line_), At(0x4228, 3, UartKind::k16450, &line_),
                At(0x5220, 3, UartKind::k16450, &line_)});
  std::vector<ComPort*> open;
  for (uint8_t com : {0, 1, 4, 5}) open.push_back(Open(com));
  // Taken after four successful opens, so it already includes their memory; the refused fifth must
  // give back whatever it took.
  uint32_t free_before = pc::HeapFreeTotal();
  ComPort* fifth = nullptr;
  InitPort(fifth, 6, 100, 100);
  EXPECT_EQ(PortStatus, serial_codes::kNoFreeSlot);
  EXPECT_EQ(fifth, nullptr);
  EXPECT_EQ(pc::HeapFreeTotal(), free_before);
  // Registry entries and interrupt slots count from 1, COM indexes from 0. COM index 4 is opened
  // third, so it sits in open[2] and holds entry 3 and slot 3.
  for (uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(PortRegistry[i + 1], open[i]);
    EXPECT_EQ(open[i]->RegistryIndex, i + 1);
    EXPECT_EQ(open[i]->IsrSlot, i + 1);
    EXPECT_EQ(Reg(open[i], kIer), kIerDefault);
  }
  EXPECT_EQ(PortRegistry[5], nullptr);
}

TEST_F(SerialDriverTest, AFullRegistryTakesNoInterruptSlot) {
  InstallCom1();
  ComPort placeholder;
  // One dummy object fills entries 1 to kRegistrySize, so the registry is full while the interrupt
  // slots are all still free.
  for (int i = 1; i <= kRegistrySize; ++i) PortRegistry[i] = &placeholder;
  uint32_t free_before = pc::HeapFreeTotal();
  ComPort* port = nullptr;
  InitPort(port, 0, 100, 100);
  EXPECT_EQ(PortStatus, serial_codes::kNoFreeSlot);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(pc::HeapFreeTotal(), free_before);
  for (bool in_use : IsrSlotInUse) EXPECT_FALSE(in_use);
  // The registry outlives this test but the placeholder does not, so its pointers must go before
  // the function returns. The checks above are EXPECTs, which let a failing test still reach this
  // line.
  PortRegistry.fill(nullptr);
}

TEST_F(SerialDriverTest, InitPortActivatesWithTheLineSettingsFoundInTheUart) {
  InstallCom1(UartKind::k16550A);
  // A speed and frame left by whoever used the port before: 2400 bit/s, 7E1.
  pc::OutPort(kCom1 + kLcr, 0x80);
  // With bit 7 of the line control register set, offsets 0 and 1 address the divisor instead of
  // data and interrupt enable: 115200 / 48 = 2400 bit/s.
  pc::OutPort(kCom1 + kDll, 48);
  pc::OutPort(kCom1 + kDlm, 0);
  // 1Ah is 7 data bits (02h), parity on (08h) and even (10h), with one stop bit. Bit 7 is clear
  // again, which brings the normal registers back.
  pc::OutPort(kCom1 + kLcr, 0x1A);
  // Must be read before Open, which replaces the vector; it is compared with the saved copy at the
  // end.
  pc::FarPtr bios_vector = pc::ReadVector(0x0C);

  ComPort* port = Open(0, 1000, 1000);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Base, kCom1);
  EXPECT_EQ(port->Irq, 4);
  // The first controller's lines start at vector 08h, so IRQ 4 gives 08h + 4 = 0Ch.
  EXPECT_EQ(port->Vector, 0x0C);
  EXPECT_EQ(port->Baud, 2400);
  EXPECT_EQ(port->Parity, 2);
  EXPECT_EQ(port->DataBits, 7);
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_EQ(port->Options, kDefaultOptions);
  EXPECT_FALSE(port->Is8250B);
  EXPECT_TRUE(port->TxIdle);
  EXPECT_EQ(Reg(port, kIer), kIerDefault);
  EXPECT_EQ(Reg(port, kMcr) & kMcrOut2, kMcrOut2);
  EXPECT_EQ(pc::InPort(pc::pic_reg::kMasterMask) & 0x10, 0);  // IRQ 4 unmasked
  EXPECT_EQ(pc::ReadVector(0x0C), InterruptEntryAddress(1));
  EXPECT_EQ(port->Saved.Bytes[UartState::kDll], 48);
  EXPECT_EQ(port->Saved.Bytes[UartState::kLcr], 0x1A);
  // The old vector lies in saved bytes 8 to 11, low byte first in each word: bytes 10 and 11 make
  // FarPtr's first member, 8 and 9 its second.
  EXPECT_EQ(pc::FarPtr({static_cast<uint16_t>(port->Saved.Bytes[10] | port->Saved.Bytes[11] << 8),
                        static_cast<uint16_t>(port->Saved.Bytes[8] | port->Saved.Bytes[9] << 8)}),
            bios_vector);
}

TEST_F(SerialDriverTest, APortOnIrq10UnmasksItAndTheCascade) {
  InstallUarts({At(kCom1, 10, UartKind::k16550A, &line_)});
  SetPortTableEntry(0, 0, 10, 0x72);
  // Every line starts masked, so a cleared bit 04h on the first controller can only come from the
  // open. That bit is IRQ 2, through which the second controller's requests pass.
  pc::OutPort(pc::pic_reg::kMasterMask, 0xFF);
  ComPort* port = Open();
  EXPECT_EQ(port->Options & kOptionSecondPic, kOptionSecondPic);
  EXPECT_EQ(pc::InPort(pc::pic_reg::kSlaveMask) & 0x04, 0);
  EXPECT_EQ(pc::InPort(pc::pic_reg::kMasterMask) & 0x04, 0);
  EXPECT_EQ(pc::ReadVector(0x72), InterruptEntryAddress(1));
  // Clearing all sixteen bits still leaves kOptionSecondPic standing, and the deactivation that
  // follows masks the line at the second controller.
  ClearPortOptions(port, 0xFFFF);
  EXPECT_EQ(port->Options, kOptionSecondPic);
  DeactivatePort(port, true);
  EXPECT_EQ(pc::InPort(pc::pic_reg::kSlaveMask) & 0x04, 0x04);
  EXPECT_EQ(pc::InPort(pc::pic_reg::kMasterMask) & 0x04, 0);  // the cascade stays open
  EXPECT_EQ(Reg(port, kIer), 0);
  EXPECT_EQ(Reg(port, kMcr) & kMcrOut2, 0);
}

TEST_F(SerialDriverTest, ActivationHooksTheVectorBeforeUnmaskingAndSetsOut2Last) {
  InstallCom1();
  ComPort* port = Open();
  // Open has already activated the port once; watching starts here so that the trace holds just
  // the second activation.
  Watch(kCom1, 8, UartAt());
  WatchPics();
  ActivatePort(port, true);
  // IER 0 then 0Dh first; the mask write; OUT2 last.
  std::vector<qs_test::PortAccess> writes;
  for (const auto& a : trace_) {
    if (a.write) writes.push_back(a);
  }
  // An ASSERT, since the indexes below would run past the end of a shorter list.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], (qs_test::PortAccess{true, kCom1 + kIer, 0x00}));
  // 0Dh enables received data, line status and modem status; bit 1, the transmitter interrupt,
  // stays off.
  EXPECT_EQ(writes[1], (qs_test::PortAccess{true, kCom1 + kIer, 0x0D}));
  EXPECT_EQ(writes[2].port, pc::pic_reg::kMasterMask);
  EXPECT_EQ(writes[3].port, kCom1 + kMcr);
  EXPECT_EQ(writes[3].value & kMcrOut2, kMcrOut2);

  trace_.clear();
  DeactivatePort(port, false);
  std::vector<uint16_t> write_ports;
  for (const auto& a : trace_) {
    if (a.write) write_ports.push_back(a.port);
  }
  // OUT2 gates the UART's interrupt line on a PC, so dropping it first cuts requests off before
  // the enable register and the mask change.
  EXPECT_EQ(write_ports,
            (std::vector<uint16_t>{kCom1 + kMcr, kCom1 + kIer, pc::pic_reg::kMasterMask}));
}

TEST_F(SerialDriverTest, OpenPortSetsTheModemLinesFromItsOptions) {
  InstallCom1();
  struct Case {
    uint16_t options;
    uint8_t mcr;
  };
  // 0Bh is DTR (01h), RTS (02h) and OUT2 (08h). The first two option words differ only in 0040h,
  // and without that bit the open lowers both modem lines even though they were up before.
  const Case cases[] = {{0x0077, 0x0B}, {0x0037, 0x08}, {0x0000, 0x08}};
  for (const Case& c : cases) {
    pc::OutPort(kCom1 + kMcr, 0x03);  // DTR and RTS up before the open
    ComPort* port = nullptr;
    OpenPort(port, 0, 19200, 0, 8, 1, 100, 100, c.options);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(Reg(port, kMcr), c.mcr);
    EXPECT_EQ(port->Options, c.options);
    // 115200 / 19200 = 6.
    EXPECT_EQ(UartAt().Divisor(), 6u);
    ClosePort(port);
  }
}

TEST_F(SerialDriverTest, OpenPortWithABadSpeedUndoesTheOpen) {
  InstallCom1();
  pc::FarPtr bios_vector = pc::ReadVector(0x0C);
  uint32_t free_before = pc::HeapFreeTotal();
  ComPort* port = nullptr;
  // The chip answers and the ring sizes are valid, so the speed is the one argument that can fail.
  OpenPort(port, 0, 50, 0, 8, 1, 100, 100, 0x0077);
  EXPECT_EQ(PortStatus, 18903);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(pc::HeapFreeTotal(), free_before);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_FALSE(IsrSlotInUse[1]);
  EXPECT_EQ(pc::ReadVector(0x0C), bios_vector);
  EXPECT_EQ(pc::InPort(kCom1 + kIer), 0);
}

TEST_F(SerialDriverTest, ClosePortReleasesAccordingToItsOptions) {
  InstallCom1(UartKind::k16550A);
  struct Case {
    const char* what;
    uint16_t clear_bits;
    uint8_t mcr_after;
    bool registers_restored;
  };
  // Both bits are cleared in the first case, and the lines survive the close. With 0020h still set
  // the modem lines drop; with 0010h still set the registers found at the open come back, the
  // divisor returning from 6 to 96.
  const Case cases[] = {
      // The door's way: DTR, RTS, speed and frame stay; only OUT2 goes.
      {"door options", 0x0030, 0x03, false},
      {"drop the modem lines", 0x0010, 0x00, false},
      {"restore what was found", 0x0020, 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The found state is written anew for each case, because the case before may have left another
    // speed and raised modem lines.
    pc::OutPort(kCom1 + kLcr, 0x80);
    pc::OutPort(kCom1 + kDll, 96);  // 1200 bit/s as found
    pc::OutPort(kCom1 + kLcr, 0x03);
    pc::OutPort(kCom1 + kMcr, 0x00);
    pc::OutPort(kCom1 + kIer, 0x00);
    pc::FarPtr bios_vector = pc::ReadVector(0x0C);
    uint32_t free_before = pc::HeapFreeTotal();
    ComPort* port = Open(0, 500, 500);
    SetLine(port, 19200, 0, 8, 1);
    SetDtr(port, true);
    SetRts(port, true);
    ClearPortOptions(port, c.clear_bits);
    // The index has to be read while the port still exists. ClosePort nulls the entry it is given,
    // not the local pointer, which must not be used after the close.
    ComPort*& entry = PortRegistry[port->RegistryIndex];
    ClosePort(entry);  // as the exit procedure does, through the entry
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(pc::HeapFreeTotal(), free_before);
    EXPECT_FALSE(IsrSlotInUse[1]);
    EXPECT_EQ(pc::ReadVector(0x0C), bios_vector);
    EXPECT_EQ(pc::InPort(kCom1 + kMcr), c.mcr_after);
    EXPECT_EQ(pc::InPort(kCom1 + kIer), 0);
    EXPECT_EQ(pc::InPort(pc::pic_reg::kMasterMask) & 0x10, 0x10);
    EXPECT_EQ(UartAt().Divisor(), c.registers_restored ? 96u : 6u);
  }
}

TEST_F(SerialDriverTest, RestoringStateThroughTheTableBringsBackTheFifo) {
  InstallCom1(UartKind::k16550A);
  pc::OutPort(kCom1 + kFcr, 0x81);  // FIFO on as found
  ComPort* port = Open();
  pc::OutPort(kCom1 + kFcr, 0x00);
  // The FIFO control register cannot be read back; on a 16550A the top two bits of the interrupt
  // identification register show whether the FIFO is on.
  EXPECT_EQ(pc::InPort(kCom1 + kIir) & 0xC0, 0x00);
  PortProcs.RestoreUartState(port, port->Saved);
  EXPECT_EQ(pc::InPort(kCom1 + kIir) & 0xC0, 0xC0);
}

TEST_F(SerialDriverTest, SetPortTableEntryKeepsColumnsGivenAsZero) {
  PortStatus = 77;
  // Only the IRQ changes. The vector stays 0Bh and is not recomputed from IRQ 5, which would give
  // 0Dh.
  SetPortTableEntry(1, 0, 5, 0);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(ComPortTable[1].Base, 0x2F8);
  EXPECT_EQ(ComPortTable[1].Irq, 5);
  EXPECT_EQ(ComPortTable[1].Vector, 0x0B);
  SetPortTableEntry(8, 0x1234, 9, 9);  // past the table: nothing written
  EXPECT_EQ(ComPortTable[7].Base, 0x5228);
}

class PortTableChoiceTest : public SerialDriverTest,
                            public ::testing::WithParamInterface<pc::bios::MachineModel> {
 protected:
  // Puts the suite's parameter into the machine's options, so the same test body runs once for
  // each model.
  void Configure(pc::MachineOptions& options) override { options.bios.model = GetParam(); }
};

TEST_P(PortTableChoiceTest, Com3AndCom4AddressesFollowTheModeAndTheMachine) {
  bool ps2 = GetParam() == pc::bios::MachineModel::kPs2;
  EXPECT_EQ(IsPs2Machine(), ps2);
  struct Case {
    uint8_t mode;
    uint16_t com3_base;
    uint16_t com4_base;
  };
  const Case cases[] = {
      {0, 0x3220, 0x3228},
      {1, 0x3E8, 0x2E8},
      {2, static_cast<uint16_t>(ps2 ? 0x3220 : 0x3E8), static_cast<uint16_t>(ps2 ? 0x3228 : 0x2E8)},
      {7, 0x1111, 0x2222},  // any other mode leaves the table alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Com34AddressMode = c.mode;
    // Values that none of modes 0 to 2 would choose, set again for each case, show whether the
    // mode replaced the entry or left it alone.
    SetPortTableEntry(2, 0x1111, 0, 0);  // an earlier override
    SetPortTableEntry(3, 0x2222, 0, 0);
    ComPort* port = nullptr;
    // The address choice is written to the table even though the open then fails, so no UART has
    // to be installed.
    InitPort(port, 2, 100, 100);  // nothing answers anywhere: 8906
    InitPort(port, 3, 100, 100);
    EXPECT_EQ(PortStatus, serial_codes::kNoUart);
    EXPECT_EQ(ComPortTable[2].Base, c.com3_base);
    EXPECT_EQ(ComPortTable[3].Base, c.com4_base);
    if (c.mode == 0) {
      EXPECT_EQ(ComPortTable[2].Irq, 3);
      EXPECT_EQ(ComPortTable[2].Vector, 0x0B);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, PortTableChoiceTest,
                         ::testing::Values(pc::bios::MachineModel::kAt,
                                           pc::bios::MachineModel::kPs2));

}  // namespace
