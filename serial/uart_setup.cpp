/*
 * Takes a serial port from a table entry to a running, interrupt-driven record and back again.
 * UartDriverStartUp must run first, since it fills the port table and the PortProcs calls.
 * InitPort allocates the record, probes the UART, saves its state, claims a registry entry and an
 * interrupt slot, and has ActivatePort hook the vector and unmask the IRQ. OpenPort adds line
 * settings and options to that; ClosePort quiets the UART, puts back what was saved and frees
 * everything. Results travel in PortStatus, and the registry, the slot flags and ComPortTable are
 * shared by all ports.
 */
#include "serial/uart_setup.h"

#include <new>

#include "pc/bios/bios.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/ports.h"
#include "pc/core/software_interrupts.h"
#include "serial/flow_control.h"
#include "serial/uart_detect.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_io.h"
#include "serial/uart_line.h"

std::array<ComPortEntry, kComPorts> ComPortTable;
uint8_t Com34AddressMode = 2;
// Index 0 is never handed out, because InitPort uses slot 0 to mean that none was free.
std::array<bool, kIsrSlots + 1> IsrSlotInUse{};

namespace {

using namespace pc::uart_reg;
using namespace pc::pic_reg;

// Base address, IRQ and interrupt vector, indexed from 0, so index 2 is COM3. For these IRQs the
// vector is 8 plus the IRQ: IRQ 4 arrives at 0x0C.
constexpr std::array<ComPortEntry, kComPorts> kStandardComPorts = {{
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B},
    {0x4228, 3, 0x0B},
    {0x5220, 3, 0x0B},
    {0x5228, 3, 0x0B},
}};
constexpr ComPortEntry kPs2Com3 = {0x3220, 3, 0x0B};
constexpr ComPortEntry kPs2Com4 = {0x3228, 3, 0x0B};

using uart_io::In;
using uart_io::InAt;
using uart_io::Out;
using uart_io::OutAt;

// Reading these registers drops whatever the UART had pending, so a port
// starts or ends without a stale interrupt condition.
void DiscardPendingState(const ComPort* port) {
  In(port, kLsr);
  In(port, kMsr);
  In(port, kRbr);
  In(port, kIir);
}

// The DOS vector services (INT 21h 35h and 25h).
pc::FarPtr GetVector(uint8_t number) {
  pc::Registers regs;
  // The service number goes in AH and the vector in AL: vector 0x0C makes AX 0x350C. The answer
  // comes back in ES:BX.
  regs.ax = static_cast<uint16_t>(0x3500 | number);
  pc::Intr(0x21, regs);
  return {regs.es, regs.bx};
}
void SetVector(uint8_t number, pc::FarPtr handler) {
  pc::Registers regs;
  regs.ax = static_cast<uint16_t>(0x2500 | number);
  regs.ds = handler.segment;
  regs.dx = handler.offset;
  pc::Intr(0x21, regs);
}

// Reads the vector low byte first, offset before segment: bytes 34 12 00 F0 give F000:1234.
// StoreSavedVector must keep the same layout.
pc::FarPtr SavedVector(const UartState& state) {
  const auto& b = state.Bytes;
  int v = UartState::kVector;
  return {static_cast<uint16_t>(b[v + 2] | (b[v + 3] << 8)),
          static_cast<uint16_t>(b[v] | (b[v + 1] << 8))};
}
void StoreSavedVector(UartState& state, pc::FarPtr vector) {
  auto& b = state.Bytes;
  int v = UartState::kVector;
  b[v] = static_cast<uint8_t>(vector.offset);
  b[v + 1] = static_cast<uint8_t>(vector.offset >> 8);
  b[v + 2] = static_cast<uint8_t>(vector.segment);
  b[v + 3] = static_cast<uint8_t>(vector.segment >> 8);
}

// The mask port and bit of an IRQ on its 8259.
struct IrqMask {
  uint16_t port = kMasterMask;
  uint8_t bit = 0;
};
// IRQ 4 gives the master and bit 0x10, IRQ 10 the slave and bit 0x04. The & 7 keeps the shift
// within one byte for larger numbers too.
IrqMask MaskOf(uint8_t irq) {
  if (irq < 8) return {kMasterMask, static_cast<uint8_t>(1u << irq)};
  return {kSlaveMask, static_cast<uint8_t>(1u << ((irq - 8) & 7))};
}

// Meant for indexes 2 and 3 only. Modes 0 to 2 overwrite the whole entry at each InitPort,
// including values set through SetPortTableEntry; any other mode keeps those.
void ApplyCom34Choice(uint8_t com_index) {
  bool ps2 = false;
  switch (Com34AddressMode) {
    case 0:
      ps2 = true;
      break;
    case 1:
      ps2 = false;
      break;
    case 2:
      ps2 = IsPs2Machine();
      break;
    default:
      return;
  }
  if (ps2) {
    ComPortTable[com_index] = com_index == 2 ? kPs2Com3 : kPs2Com4;
  } else {
    ComPortTable[com_index] = kStandardComPorts[com_index];
  }
}

// Gives back a record that never became a registered port.
void Release(ComPort*& port) {
  FreeAndClear(port->InBuf, port->InSize);
  FreeAndClear(port->OutBuf, port->OutSize);
  port->~ComPort();
  FreeAndClear(port, sizeof(ComPort));
}

// Needs the buffers and their sizes in place, since the ring pointers are derived from them. It
// must also run before ActivatePort, which adjusts Options for the second interrupt controller.
void ResetRecord(ComPort* port) {
  port->SwFlowOptions = 0;
  port->TxHeldByXoff = false;
  port->XoffSent = false;
  port->XonChar = 17;
  port->XoffChar = 19;
  port->HwRxMask = 0;
  port->HwTxMask = 0;
  port->RxHeldByLines = false;
  port->TxHold = TxHoldCause::kNotHeld;
  port->InCount = 0;
  // Both rings start empty, with head and tail on the first byte and the end pointer one past the
  // last.
  port->InHead = port->InTail = port->InBuf;
  port->InEnd = port->InBuf + port->InSize;
  port->OutCount = 0;
  port->OutHead = port->OutTail = port->OutBuf;
  port->OutEnd = port->OutBuf + port->OutSize;
  port->Options = kDefaultOptions;
  port->TxIdle = true;
  port->Buffered = true;
  port->TxIntEnabled = false;
  port->LostCount = 0;
  port->CloseProc = &ClosePort;
  port->ErrorHook = nullptr;
  port->HookData = nullptr;
  port->AbortTest = &NeverAbort;
  port->StripReported = false;
}

// Through the table, a restore also refreshes the kept line and modem status.
void RestoreUartStateSlot(ComPort* port, const UartState& state) {
  RestoreUartState(port, state);
  port->LineStatus = In(port, kLsr);
  port->ModemStatus = In(port, kMsr);
  In(port, kRbr);
  In(port, kIir);
}

}  // namespace

void UartDriverStartUp() {
  PortProcTable& t = PortProcs;
  t.OpenPort = &OpenPort;
  t.InitPort = &InitPort;
  t.ClosePort = &ClosePort;
  t.SetLine = &SetLine;
  t.GetLine = &GetLine;
  t.SetModem = &SetModem;
  t.GetModem = &GetModem;
  t.GetChar = &GetChar;
  t.PeekChar = &PeekChar;
  t.PutChar = &PutChar;
  t.StartTransmit = &StartTransmit;
  t.CharReady = &CharReady;
  t.TransmitReady = &TransmitReady;
  t.SendBreak = &SendBreak;
  t.ActivatePort = &ActivatePort;
  t.DeactivatePort = &DeactivatePort;
  t.SaveUartState = &SaveUartState;
  t.RestoreUartState = &RestoreUartStateSlot;
  t.ReportError = &ReportError;
  t.GetLineStatus = &GetLineStatus;
  t.GetModemStatus = &GetModemStatus;
  t.SetHardwareFlow = &SetHardwareFlow;
  t.HardwareFlowState = &HardwareFlowState;
  t.SetSoftwareFlow = &SetSoftwareFlow;
  t.SoftwareFlowState = &SoftwareFlowState;
  t.SetFlowChars = &SetFlowChars;
  t.BufferStatus = &BufferStatus;
  t.FlushBuffers = &FlushBuffers;
  t.SetPortTableEntry = &SetPortTableEntry;

  ComPortTable = kStandardComPorts;
  Com34AddressMode = 2;
  // Frees the slots without looking at open ports, so a call while a port is open would let
  // InitPort hand its slot out again.
  IsrSlotInUse.fill(false);
  InstallInterruptEntries();
}

void InitPort(ComPort*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size) {
  PortStatus = 0;
  // The caller's pointer stays null on every failure; the finished record is handed over only in
  // the last statement.
  port = nullptr;
  if (!InRange(in_size, kMinBufferSize, kMaxBufferSize) ||
      !InRange(out_size, kMinBufferSize, kMaxBufferSize)) {
    PortStatus = serial_codes::kOutOfRange;
    return;
  }

  void* block = nullptr;
  if (!AllocateChecked(block, sizeof(ComPort))) {
    PortStatus = serial_codes::kNoMemory;
    return;
  }
  ComPort* p = new (block) ComPort{};
  // The sizes are stored before the allocations, because Release passes them on when it frees the
  // buffers.
  p->InSize = in_size;
  p->OutSize = out_size;
  p->OutBuf = nullptr;
  // If the first allocation fails, the second is not tried, yet Release still handles both
  // pointers. That is why OutBuf is set to null beforehand.
  if (!AllocateChecked(p->InBuf, in_size) || !AllocateChecked(p->OutBuf, out_size)) {
    PortStatus = serial_codes::kNoMemory;
    Release(p);
    return;
  }

  // The table has eight entries; an index past them names no UART.
  if (com_index >= kComPorts) {
    PortStatus = serial_codes::kNoUart;
    Release(p);
    return;
  }
  // Must come before the entry is read, as it may replace the base, IRQ and vector.
  if (com_index == 2 || com_index == 3) ApplyCom34Choice(com_index);
  const ComPortEntry& entry = ComPortTable[com_index];
  p->Base = entry.Base;
  p->Vector = entry.Vector;
  p->PortIndex = com_index;

  if (!UartPresent(p->Base)) {
    PortStatus = serial_codes::kNoUart;
    Release(p);
    return;
  }
  // Taken before this driver changes the interrupt enables, the modem lines or the vector, so that
  // closing can bring back what was there.
  SaveUartState(p, p->Saved);

  // The registry entry and the interrupt slot are taken together, last, so
  // that a failure before here leaves neither taken.
  int registry_index = 0;
  // The search ends at the first free entry; an index still 0 afterwards means that all are taken.
  for (int i = 1; i <= kRegistrySize && registry_index == 0; ++i) {
    if (PortRegistry[i] == nullptr) registry_index = i;
  }
  int slot = 0;
  for (int s = 1; s <= kIsrSlots && slot == 0; ++s) {
    if (!IsrSlotInUse[s]) slot = s;
  }
  if (registry_index == 0 || slot == 0) {
    PortStatus = serial_codes::kNoFreeSlot;
    Release(p);
    return;
  }
  IsrSlotInUse[slot] = true;
  p->RegistryIndex = static_cast<uint8_t>(registry_index);
  p->IsrSlot = static_cast<uint8_t>(slot);
  PortRegistry[registry_index] = p;

  ResetRecord(p);
  p->Is8250B = DetectUart(p->Base, false) == UartType::k8250B;
  // The record takes over the settings the UART already has. GetLine works in locals first, so
  // passing it the record's own fields is fine.
  GetLine(p, p->Baud, p->Parity, p->DataBits, p->StopBits, true);
  p->LineControl = 0;
  bool dtr = false;
  bool rts = false;
  // Called for its side effect: it loads ModemControl, which DeactivatePort writes back. The two
  // flags are not used.
  GetModem(p, dtr, rts);
  // DeactivatePort picks the mask bit from Irq, so it has to be set by now.
  p->Irq = ComPortTable[com_index].Irq;
  // Quiets the UART and masks its IRQ before the new handler goes in. The old vector is still
  // installed, so there is nothing to restore.
  DeactivatePort(p, false);
  ActivatePort(p, true);
  PortStatus = 0;
  port = p;
}

void OpenPort(ComPort*& port, uint8_t com_index, int32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options) {
  InitPort(port, com_index, in_size, out_size);
  // On success the port is already active here, with its interrupts running, so a later failure
  // must undo more than memory.
  if (PortStatus != 0) return;
  SetLine(port, baud, parity, data_bits, stop_bits);
  if (PortStatus != 0) {
    // Only a bad speed gets here; the port is taken apart again and the
    // SetLine code stays in PortStatus.
    DeactivatePort(port, true);
    // The registry entry and slot are found through the record, so they are cleared before Release
    // destroys it.
    PortRegistry[port->RegistryIndex] = nullptr;
    IsrSlotInUse[port->IsrSlot] = false;
    Release(port);
    return;
  }
  // The caller's options replace the defaults, but the second-controller bit was worked out from
  // the IRQ by ActivatePort and has to survive.
  port->Options = static_cast<uint16_t>(options | (port->Options & kOptionSecondPic));
  bool raise = (port->Options & kOptionRaiseDtrRts) != 0;
  // Both lines move together: without the raise option they are actively dropped, not left as
  // found.
  SetModem(port, raise, raise);
}

void ClosePort(ComPort*& port) {
  PortStatus = 0;
  if (port == nullptr) return;
  ComPort* p = port;
  // The vector is not restored here because both branches below deal with it.
  DeactivatePort(p, false);
  if ((p->Options & kOptionRestoreState) != 0) {
    RestoreUartState(p, p->Saved);
  } else {
    SetVector(p->Vector, SavedVector(p->Saved));
    // Without a full restore, DTR and RTS keep their last levels, unless the drop option clears
    // them next.
    Out(p, kMcr, static_cast<uint8_t>(p->ModemControl & ~kMcrOut2));
  }
  // Comes after the restore, so with both options set the modem-control register ends at 0 and not
  // at its saved value.
  if ((p->Options & kOptionDropModemOnClose) != 0) Out(p, kMcr, 0);
  DiscardPendingState(p);

  // Copied out because the registry entry is cleared after the record is gone.
  uint8_t registry_index = p->RegistryIndex;
  FreeAndClear(p->InBuf, p->InSize);
  FreeAndClear(p->OutBuf, p->OutSize);
  IsrSlotInUse[p->IsrSlot] = false;
  p->~ComPort();
  FreeAndClear(p, sizeof(ComPort));
  // port may be the registry entry itself (the exit procedure passes it).
  port = nullptr;
  PortRegistry[registry_index] = nullptr;
}

void ActivatePort(ComPort* port, bool hook_vector) {
  // Held to the end, so the interrupt handler can't run while the registers, the vector and the
  // record disagree.
  pc::InterruptsOff off;
  port->IntEnable = kIerDefault;
  Out(port, kIer, 0);
  Out(port, kIer, kIerDefault);
  port->LineStatus = In(port, kLsr);
  port->ModemStatus = In(port, kMsr);
  In(port, kRbr);
  In(port, kIir);

  // Read again from the table, so an IRQ changed with SetPortTableEntry takes effect at the next
  // activation.
  port->Irq = ComPortTable[port->PortIndex].Irq;
  IrqMask mask = MaskOf(port->Irq);
  if (port->Irq < 8) {
    port->Options = static_cast<uint16_t>(port->Options & ~kOptionSecondPic);
  } else {
    port->Options = static_cast<uint16_t>(port->Options | kOptionSecondPic);
  }
  // The vector is in place before the IRQ is unmasked.
  if (hook_vector) SetVector(port->Vector, InterruptEntryAddress(port->IsrSlot));
  // A set bit masks an IRQ, so only this one is cleared: for IRQ 4, 0xB8 becomes 0xA8. The other
  // devices' bits are kept.
  pc::OutPort(mask.port, static_cast<uint8_t>(pc::InPort(mask.port) & ~mask.bit));
  if (port->Irq >= 8) {
    // The slave reaches the processor through IRQ 2 of the master.
    pc::OutPort(kMasterMask, static_cast<uint8_t>(pc::InPort(kMasterMask) & ~kCascadeBit));
  }
  // Starts from the register itself, so DTR and RTS stay as they are while OUT2 is turned on.
  port->ModemControl = static_cast<uint8_t>(In(port, kMcr) | kMcrOut2);
  Out(port, kMcr, port->ModemControl);
  // Matches kIerDefault, which leaves the transmitter interrupt off until there are bytes to send.
  port->TxIdle = true;
  port->TxIntEnabled = false;
}

void DeactivatePort(ComPort* port, bool restore_vector) {
  pc::InterruptsOff off;
  // The UART stops asking before the IRQ is masked.
  port->ModemControl = static_cast<uint8_t>(port->ModemControl & ~kMcrOut2);
  Out(port, kMcr, port->ModemControl);
  Out(port, kIer, 0);
  DiscardPendingState(port);
  IrqMask mask = MaskOf(port->Irq);
  // Only the port's own bit is set. For a slave IRQ the cascade on the master stays open, since
  // the slave's other IRQs come through it.
  pc::OutPort(mask.port, static_cast<uint8_t>(pc::InPort(mask.port) | mask.bit));
  // The vector is given back only once the IRQ is masked, the reverse of the order in
  // ActivatePort.
  if (restore_vector) SetVector(port->Vector, SavedVector(port->Saved));
}

void SaveUartState(ComPort* port, UartState& state) {
  auto& b = state.Bytes;
  // UartState::kIer and its like are positions in Bytes; the bare names are UART registers. IER
  // must be read before DLAB is set, because its address then shows the divisor's high byte.
  b[UartState::kIer] = In(port, kIer);
  b[UartState::kMcr] = In(port, kMcr);
  b[UartState::kLcr] = In(port, kLcr);
  {
    pc::InterruptsOff off;
    Out(port, kLcr, static_cast<uint8_t>(b[UartState::kLcr] | kLcrDlab));
    b[UartState::kDll] = In(port, kDll);
    b[UartState::kDlm] = In(port, kDlm);
    Out(port, kLcr, b[UartState::kLcr]);
  }
  // The FIFO control register can't be read back, but the top bits of IIR show whether the FIFOs
  // are on. For other chips this byte is left untouched.
  if (DetectUart(port->Base, false) == UartType::k16550A) b[UartState::kFifo] = In(port, kIir);
  // The vector comes from the first table entry with this base address; if none matches, the
  // vector bytes in the state stay unchanged.
  for (const ComPortEntry& entry : ComPortTable) {
    if (entry.Base == port->Base) {
      StoreSavedVector(state, GetVector(entry.Vector));
      break;
    }
  }
}

void RestoreUartState(ComPort* port, const UartState& state) {
  const auto& b = state.Bytes;
  Out(port, kIer, b[UartState::kIer]);
  Out(port, kMcr, b[UartState::kMcr]);
  {
    pc::InterruptsOff off;
    // The saved frame bits stay in force while the latch is open, and the last write of the block
    // closes it again.
    Out(port, kLcr, static_cast<uint8_t>(b[UartState::kLcr] | kLcrDlab));
    Out(port, kDll, b[UartState::kDll]);
    Out(port, kDlm, b[UartState::kDlm]);
    Out(port, kLcr, b[UartState::kLcr]);
  }
  if (DetectUart(port->Base, false) == UartType::k16550A) {
    // IIR only tells that the FIFOs were on, so the 8 is a fixed argument and not a saved one.
    if ((b[UartState::kFifo] & kIirFifoBits) == kIirFifo16550A) {
      SetFifo(port->Base, true, 8);
    } else {
      SetFifo(port->Base, false, 0);
    }
  }
  // Goes on past the first match, so each entry that shares this base address gets its vector
  // restored.
  for (const ComPortEntry& entry : ComPortTable) {
    if (entry.Base == port->Base) SetVector(entry.Vector, SavedVector(state));
  }
}

void SetPortTableEntry(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) {
  PortStatus = 0;
  // The table has eight entries; nothing is written past them.
  if (com_index >= kComPorts) return;
  ComPortEntry& entry = ComPortTable[com_index];
  // Zero means keep the present value: base 0, IRQ 5 and vector 0x0D change the interrupt but not
  // the address.
  if (base != 0) entry.Base = base;
  if (irq != 0) entry.Irq = irq;
  if (vector != 0) entry.Vector = vector;
}
