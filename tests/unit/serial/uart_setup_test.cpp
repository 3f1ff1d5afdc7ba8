// Finding, opening, configuring and closing a UART port against the UART
// and 8259 models.
#include "serial/uart_setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/runtime/heap.h"
#include "serial/uart_interrupt.h"
#include "serial_fixture.h"

namespace {

using pc::UartKind;
using qs_test::SerialDriverTest;
using namespace pc::uart_reg;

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
  devices_.reset();
  EXPECT_EQ(DetectUart(kCom1, true), UartType::kNone);  // open bus reads FFh
}

TEST_F(SerialDriverTest, DetectionOnAnEnabledFifoSetsTriggerLevel14) {
  InstallCom1(UartKind::k16550A);
  pc::OutPort(kCom1 + kFcr, 0x01);
  pc::OutPort(kCom1 + kIer, 0x01);
  ASSERT_EQ(DetectUart(kCom1, false), UartType::k16550A);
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
  InstallUarts({At(0x3F8, 4, UartKind::k16550A, &line_), At(0x2F8, 3, UartKind::k16550A, &line_),
                At(0x4220, 3, UartKind::k16450, &line_), At(0x4228, 3, UartKind::k16450, &line_),
                At(0x5220, 3, UartKind::k16450, &line_)});
  std::vector<ComPort*> open;
  for (uint8_t com : {0, 1, 4, 5}) open.push_back(Open(com));
  uint32_t free_before = pc::HeapFreeTotal();
  ComPort* fifth = nullptr;
  InitPort(fifth, 6, 100, 100);
  EXPECT_EQ(PortStatus, serial_codes::kNoFreeSlot);
  EXPECT_EQ(fifth, nullptr);
  EXPECT_EQ(pc::HeapFreeTotal(), free_before);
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
  for (int i = 1; i <= kRegistrySize; ++i) PortRegistry[i] = &placeholder;
  uint32_t free_before = pc::HeapFreeTotal();
  ComPort* port = nullptr;
  InitPort(port, 0, 100, 100);
  EXPECT_EQ(PortStatus, serial_codes::kNoFreeSlot);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(pc::HeapFreeTotal(), free_before);
  for (bool in_use : IsrSlotInUse) EXPECT_FALSE(in_use);
  PortRegistry.fill(nullptr);
}

TEST_F(SerialDriverTest, InitPortActivatesWithTheLineSettingsFoundInTheUart) {
  InstallCom1(UartKind::k16550A);
  // A speed and frame left by whoever used the port before: 2400 bit/s, 7E1.
  pc::OutPort(kCom1 + kLcr, 0x80);
  pc::OutPort(kCom1 + kDll, 48);
  pc::OutPort(kCom1 + kDlm, 0);
  pc::OutPort(kCom1 + kLcr, 0x1A);
  pc::FarPtr bios_vector = pc::ReadVector(0x0C);

  ComPort* port = Open(0, 1000, 1000);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Base, kCom1);
  EXPECT_EQ(port->Irq, 4);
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
  EXPECT_EQ(pc::FarPtr({static_cast<uint16_t>(port->Saved.Bytes[10] | port->Saved.Bytes[11] << 8),
                        static_cast<uint16_t>(port->Saved.Bytes[8] | port->Saved.Bytes[9] << 8)}),
            bios_vector);
}

TEST_F(SerialDriverTest, APortOnIrq10UnmasksItAndTheCascade) {
  InstallUarts({At(kCom1, 10, UartKind::k16550A, &line_)});
  SetPortTableEntry(0, 0, 10, 0x72);
  pc::OutPort(pc::pic_reg::kMasterMask, 0xFF);
  ComPort* port = Open();
  EXPECT_EQ(port->Options & kOptionSecondPic, kOptionSecondPic);
  EXPECT_EQ(pc::InPort(pc::pic_reg::kSlaveMask) & 0x04, 0);
  EXPECT_EQ(pc::InPort(pc::pic_reg::kMasterMask) & 0x04, 0);
  EXPECT_EQ(pc::ReadVector(0x72), InterruptEntryAddress(1));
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
  Watch(kCom1, 8, UartAt());
  WatchPics();
  ActivatePort(port, true);
  // IER 0 then 0Dh first; the mask write; OUT2 last.
  std::vector<qs_test::PortAccess> writes;
  for (const auto& a : trace_) {
    if (a.write) writes.push_back(a);
  }
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], (qs_test::PortAccess{true, kCom1 + kIer, 0x00}));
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
  EXPECT_EQ(write_ports,
            (std::vector<uint16_t>{kCom1 + kMcr, kCom1 + kIer, pc::pic_reg::kMasterMask}));
}

TEST_F(SerialDriverTest, SetLineProgramsDivisorAndFrame) {
  InstallCom1();
  ComPort* port = Open();
  struct Case {
    int32_t baud;
    uint32_t divisor;
  };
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
  const Frame frames[] = {
      {0, 8, 1, 0x03}, {1, 7, 1, 0x0A}, {2, 7, 2, 0x1E}, {3, 5, 1, 0x28}, {4, 6, 2, 0x3D}};
  for (const Frame& f : frames) {
    SetLine(port, 0, f.parity, f.data_bits, f.stop_bits);  // frame only
    EXPECT_EQ(Reg(port, kLcr), f.lcr);
    EXPECT_EQ(UartAt().Divisor(), 1047u);
  }
}

TEST_F(SerialDriverTest, SetLineRejectsASpeedOutOfRangeWithoutTouchingTheUart) {
  InstallCom1();
  ComPort* port = Open();
  SetLine(port, 9600, 0, 8, 1);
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

TEST_F(SerialDriverTest, OpenPortSetsTheModemLinesFromItsOptions) {
  InstallCom1();
  struct Case {
    uint16_t options;
    uint8_t mcr;
  };
  const Case cases[] = {{0x0077, 0x0B}, {0x0037, 0x08}, {0x0000, 0x08}};
  for (const Case& c : cases) {
    pc::OutPort(kCom1 + kMcr, 0x03);  // DTR and RTS up before the open
    ComPort* port = nullptr;
    OpenPort(port, 0, 19200, 0, 8, 1, 100, 100, c.options);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(Reg(port, kMcr), c.mcr);
    EXPECT_EQ(port->Options, c.options);
    EXPECT_EQ(UartAt().Divisor(), 6u);
    ClosePort(port);
  }
}

TEST_F(SerialDriverTest, OpenPortWithABadSpeedUndoesTheOpen) {
  InstallCom1();
  pc::FarPtr bios_vector = pc::ReadVector(0x0C);
  uint32_t free_before = pc::HeapFreeTotal();
  ComPort* port = nullptr;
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
  const Case cases[] = {
      // The door's way: DTR, RTS, speed and frame stay; only OUT2 goes.
      {"door options", 0x0030, 0x03, false},
      {"drop the modem lines", 0x0010, 0x00, false},
      {"restore what was found", 0x0020, 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
  EXPECT_EQ(pc::InPort(kCom1 + kIir) & 0xC0, 0x00);
  PortProcs.RestoreUartState(port, port->Saved);
  EXPECT_EQ(pc::InPort(kCom1 + kIir) & 0xC0, 0xC0);
}

TEST_F(SerialDriverTest, SetPortTableEntryKeepsColumnsGivenAsZero) {
  PortStatus = 77;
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
    SetPortTableEntry(2, 0x1111, 0, 0);  // an earlier override
    SetPortTableEntry(3, 0x2222, 0, 0);
    ComPort* port = nullptr;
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
