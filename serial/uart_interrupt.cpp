#include "serial/uart_interrupt.h"

#include <array>

#include "pc/core/cpu.h"
#include "pc/core/ports.h"
#include "serial/flow_control.h"
#include "serial/uart_io.h"
#include "serial/uart_setup.h"

namespace {

using namespace pc::uart_reg;
using namespace pc::pic_reg;

// The receive errors GetChar reports, each once.
constexpr uint8_t kLsrErrorBits = kLsrOverrun | kLsrParity | kLsrFraming;
// Deltas the port keeps until they are asked for (not the ring indicator's).
constexpr uint8_t kMsrStickyDeltas = kMsrDcts | kMsrDdsr | kMsrDdcd;

std::array<pc::FarPtr, kIsrSlots + 1> g_entry_addresses{};

using uart_io::In;
using uart_io::Out;

void Entry1() {
  PortInterrupt(1);
}
void Entry2() {
  PortInterrupt(2);
}
void Entry3() {
  PortInterrupt(3);
}
void Entry4() {
  PortInterrupt(4);
}

// Received data (and the FIFO's character time-out): take bytes while the
// FIFO shows more. Returns after a byte was lost to a full ring, so that the
// handler reads IIR again.
void ReceiveBytes(ComPort* port, uint8_t iir) {
  for (;;) {
    uint8_t byte = In(port, kRbr);
    if (!TakeFlowCharacter(port, byte)) {
      AskRemoteToStop(port);
      if (port->InCount >= port->InSize) {
        ++port->LostCount;
        return;
      }
      *port->InHead = byte;
      ++port->InCount;
      if (++port->InHead == port->InEnd) port->InHead = port->InBuf;
    }
    if ((iir & kIirFifoBits) == 0) return;
    uint8_t lsr = In(port, kLsr);
    port->LineStatus |= lsr;
    if ((lsr & kLsrDataReady) == 0) return;
  }
}

}  // namespace

void InstallInterruptEntries() {
  g_entry_addresses[1] = pc::RegisterHandler(&Entry1);
  g_entry_addresses[2] = pc::RegisterHandler(&Entry2);
  g_entry_addresses[3] = pc::RegisterHandler(&Entry3);
  g_entry_addresses[4] = pc::RegisterHandler(&Entry4);
}

pc::FarPtr InterruptEntryAddress(uint8_t slot) {
  return g_entry_addresses[slot];
}

void PortInterrupt(uint8_t slot) {
  ComPort* port = PortRegistry[slot];
  // A vector left pointing here after its port went away: nothing to serve.
  if (port == nullptr) return;
  // Every pending cause is served before the one end-of-interrupt.
  for (;;) {
    uint8_t iir = In(port, kIir);
    if ((iir & kIirNonePending) != 0) break;
    switch (iir & kIirSourceBits) {
      case kIirLineStatus:
        port->LineStatus |= In(port, kLsr);
        break;
      case kIirReceivedData:  // and the time-out
        ReceiveBytes(port, iir);
        break;
      case kIirThre:
        port->TxIdle = true;
        port->LineStatus |= In(port, kLsr);
        if (port->OutCount != 0 && port->TxHold == TxHoldCause::kNotHeld) {
          TransmitNext(port);
        } else {
          Out(port, kIer, kIerDefault);
          port->TxIntEnabled = false;
        }
        break;
      default:
        port->ModemStatus =
            static_cast<uint8_t>(In(port, kMsr) | (port->ModemStatus & kMsrStickyDeltas));
        // The lines may now allow sending.
        if (port->OutCount != 0) TransmitNext(port);
        break;
    }
  }
  // An IRQ of the slave 8259 is in service on both controllers.
  if ((port->Options & kOptionSecondPic) != 0) pc::OutPort(kSlaveCommand, kNonSpecificEoi);
  pc::OutPort(kMasterCommand, kNonSpecificEoi);
  // The 8259 sees edges only: a cause that arose after the last IIR read
  // would keep INTR high and never interrupt again. Switching IER off and on
  // makes a fresh edge for it.
  if (!port->Is8250B) {
    uint8_t ier = In(port, kIer);
    Out(port, kIer, 0);
    Out(port, kIer, ier);
  }
}

void TransmitNext(ComPort* port) {
  if (!SendingAllowed(port)) return;
  Out(port, kIer, kIerWithTx);
  port->TxIntEnabled = true;
  SendDirect(port, *port->OutTail);
  port->TxHold = TxHoldCause::kNotHeld;
  --port->OutCount;
  if (++port->OutTail == port->OutEnd) port->OutTail = port->OutBuf;
}

void SendDirect(ComPort* port, uint8_t byte) {
  if (port->TxIntEnabled) port->TxIdle = false;
  while ((In(port, kLsr) & kLsrThre) == 0) {
  }
  Out(port, kThr, byte);
}

void GetChar(ComPort* port, char& ch) {
  PortStatus = 0;
  if (port->InCount == 0) {
    ch = static_cast<char>(0xFF);
    ReportError(port, serial_codes::kReported + serial_codes::kNotEnoughBytes);
    PortStatus = serial_codes::kNotEnoughBytes;
    return;
  }
  ch = static_cast<char>(*port->InTail);
  if (++port->InTail == port->InEnd) port->InTail = port->InBuf;
  // One update, between machine steps, so the handler never splits it.
  --port->InCount;

  uint16_t code = 0;
  uint8_t errors = port->LineStatus;
  if ((errors & kLsrOverrun) != 0) {
    code = serial_codes::kOverrun;
  } else if ((errors & kLsrParity) != 0) {
    code = serial_codes::kParityError;
  } else if ((errors & kLsrFraming) != 0) {
    code = serial_codes::kFramingError;
  }
  if (code != 0) {
    port->LineStatus = static_cast<uint8_t>(port->LineStatus & ~kLsrErrorBits);
  } else if (port->LostCount > 0) {
    code = serial_codes::kBufferFull;
    port->LostCount = 0;
  }
  if (code != 0) ReportError(port, static_cast<uint16_t>(serial_codes::kReported + code));
  LetRemoteResume(port);
}

void PeekChar(ComPort* port, char& ch, uint16_t index) {
  PortStatus = 0;
  // Index 0 names no byte (1 is the next one GetChar takes).
  if (index == 0 || port->InCount < index) {
    ch = static_cast<char>(0xFF);
    ReportError(port, serial_codes::kReported + serial_codes::kNotEnoughBytes);
    PortStatus = serial_codes::kNotEnoughBytes;
    return;
  }
  uint32_t offset = static_cast<uint32_t>(port->InTail - port->InBuf) + index - 1;
  if (offset >= port->InSize) offset -= port->InSize;
  ch = static_cast<char>(port->InBuf[offset]);
}

void PutChar(ComPort* port, char ch) {
  PortStatus = 0;
  uint8_t byte = static_cast<uint8_t>(ch);
  if (!port->Buffered) {
    if ((In(port, kLsr) & kLsrThre) != 0) {
      Out(port, kThr, byte);
    } else {
      ReportError(port, serial_codes::kReported + serial_codes::kBufferFull);
    }
    return;
  }
  if (port->OutCount >= port->OutSize) {
    ReportError(port, serial_codes::kReported + serial_codes::kBufferFull);
    return;
  }
  // The idle test and the first write must not race the transmitter-empty
  // interrupt, so StartTransmit runs with interrupts still off.
  pc::InterruptsOff off;
  *port->OutHead = byte;
  ++port->OutCount;
  if (++port->OutHead == port->OutEnd) port->OutHead = port->OutBuf;
  // StartTransmit's test, with interrupts already off.
  if (port->TxIdle) TransmitNext(port);
}

void StartTransmit(ComPort* port) {
  // Interrupts stay off from the idle test to the write: a transmitter-empty
  // interrupt taken in between (IER 0Fh raises one at once) would find the
  // send half done, switch the interrupt off, and strand the rest of the ring.
  pc::InterruptsOff off;
  // An empty ring has nothing to start; sending from it would underflow
  // OutCount and put a stale byte on the line.
  if (port->TxIdle && port->OutCount != 0) TransmitNext(port);
}

bool CharReady(ComPort* port) {
  return port->InCount > 0;
}

bool TransmitReady(ComPort* port) {
  if (port->Buffered) return port->OutSize > port->OutCount;
  return (In(port, kLsr) & kLsrThre) != 0;
}

void BufferStatus(ComPort* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                  uint16_t& out_used) {
  in_free = static_cast<uint16_t>(port->InSize - port->InCount);
  out_free = static_cast<uint16_t>(port->OutSize - port->OutCount);
  in_used = port->InCount;
  out_used = port->OutCount;
}

void FlushBuffers(ComPort* port, bool flush_in, bool flush_out) {
  if (flush_in) {
    {
      pc::InterruptsOff off;
      port->InTail = port->InHead;
      port->InCount = 0;
    }
    ResetReceiveFlow(port);
  }
  if (flush_out) {
    pc::InterruptsOff off;
    port->OutTail = port->OutHead;
    port->OutCount = 0;
  }
}

void SendBreak(ComPort* port) {
  PortStatus = 0;
  uint8_t lcr = In(port, kLcr);
  pc::InterruptsOff off;
  // The line is held at break while a NUL shifts out: about one character.
  while ((In(port, kLsr) & kLsrThre) == 0) {
  }
  Out(port, kThr, 0x00);
  while ((In(port, kLsr) & kLsrThre) == 0) {
  }
  Out(port, kLcr, static_cast<uint8_t>(lcr | kLcrBreak));
  while ((In(port, kLsr) & kLsrTemt) == 0) {
  }
  Out(port, kLcr, lcr);
}

uint8_t GetLineStatus(ComPort* port) {
  port->LineStatus = In(port, kLsr);
  return port->LineStatus;
}

uint8_t GetModemStatus(ComPort* port) {
  return port->ModemStatus;
}
