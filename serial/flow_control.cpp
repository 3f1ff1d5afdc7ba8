/*
 * Keeps either end of a serial link from overrunning the other, using modem lines, XON/XOFF
 * characters or both. The two setup functions store masks, levels, options and thresholds in the
 * ComPort, and the rest act on them. For receiving, AskRemoteToStop and LetRemoteResume compare
 * InCount with the thresholds, while RxHeldByLines and XoffSent remember what the remote was told.
 * For sending, TakeFlowCharacter records the remote's XOFF and SendingAllowed weighs it together
 * with the modem inputs.
 */
#include "serial/flow_control.h"

#include "pc/core/ports.h"
#include "pc/serial/serial_registers.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_line.h"

namespace {

using namespace pc::uart_reg;

void WriteModemControl(ComPort* port) {
  pc::OutPort(static_cast<uint16_t>(port->Base + kMcr), port->ModemControl);
}

// The gap between the two levels stops the hold from flickering: with stop_at 900 and resume_at
// 300, it begins at 900 buffered bytes and ends at 299.
bool ThresholdsFit(const ComPort* port, uint16_t stop_at, uint16_t resume_at) {
  return InRange(stop_at, kMinBufferSize, port->InSize) &&
         InRange(resume_at, kMinBufferSize, stop_at);
}

}  // namespace

void SetHardwareFlow(ComPort* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                     uint16_t options) {
  PortStatus = 0;
  if (!enable) {
    // A hold already in place stays; only the watching stops.
    port->HwRxMask = 0;
    // With a zero mask SendingAllowed finds no differing line, so the modem inputs no longer block
    // output.
    port->HwTxMask = 0;
    return;
  }
  if (options == 0) {
    ReportError(port, serial_codes::kReported + serial_codes::kNoFlowOptions);
    return;
  }
  if (!ThresholdsFit(port, stop_at, resume_at)) {
    ReportError(port, serial_codes::kReported + serial_codes::kOutOfRange);
    return;
  }
  // The mask picks the lines to watch and the levels give the state that means go. DSR plus CTS
  // with kHwFlowCtsLow gives mask 0x30 and levels 0x20: send while DSR is high and CTS is low.
  uint8_t tx_levels = 0;
  uint8_t tx_mask = 0;
  // The transmit side in MSR bits, the receive side in MCR bits.
  if ((options & kHwFlowDsr) != 0) {
    tx_mask = kMsrDsr;
    tx_levels |= kMsrDsr;
    if ((options & kHwFlowDsrLow) != 0) tx_levels &= static_cast<uint8_t>(~kMsrDsr);
  }
  if ((options & kHwFlowCts) != 0) {
    tx_mask |= kMsrCts;
    tx_levels |= kMsrCts;
    if ((options & kHwFlowCtsLow) != 0) tx_levels &= static_cast<uint8_t>(~kMsrCts);
  }
  uint8_t rx_levels = 0;
  uint8_t rx_mask = 0;
  if ((options & kHwFlowDtr) != 0) {
    rx_mask = kMcrDtr;
    rx_levels = kMcrDtr;
    if ((options & kHwFlowDtrLow) != 0) rx_levels &= static_cast<uint8_t>(~kMcrDtr);
  }
  if ((options & kHwFlowRts) != 0) {
    rx_mask |= kMcrRts;
    rx_levels |= kMcrRts;
    if ((options & kHwFlowRtsLow) != 0) rx_levels &= static_cast<uint8_t>(~kMcrRts);
  }
  port->HwTxLevels = tx_levels;
  port->HwTxMask = tx_mask;
  port->HwRxLevels = rx_levels;
  port->HwRxMask = rx_mask;
  port->HwStopAt = stop_at;
  port->HwResumeAt = resume_at;
}

// The sending side is judged by the cause stored in TxHold, not by a fresh look at ModemStatus.
uint8_t HardwareFlowState(ComPort* port) {
  if (port->HwRxMask == 0 && port->HwTxMask == 0) return kFlowOff;
  bool sending_held = port->TxHold == TxHoldCause::kModemLines;
  if (port->RxHeldByLines && sending_held) return kFlowBothHeld;
  if (sending_held) return kFlowSendingHeld;
  if (port->RxHeldByLines) return kFlowReceivingHeld;
  return kFlowOn;
}

void SetSoftwareFlow(ComPort* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                     uint8_t options) {
  PortStatus = 0;
  if (!enable) {
    port->SwFlowOptions = 0;
    return;
  }
  // The thresholds matter only to the receive side.
  if ((options & kSwFlowReceive) != 0 && !ThresholdsFit(port, stop_at, resume_at)) {
    ReportError(port, serial_codes::kReported + serial_codes::kOutOfRange);
    return;
  }
  port->SwFlowOptions = options;
  port->SwStopAt = stop_at;
  port->SwResumeAt = resume_at;
  // Enabling forgets earlier holds in both directions, and no XON is sent for an XOFF already
  // given.
  port->TxHeldByXoff = false;
  port->XoffSent = false;
}

uint8_t SoftwareFlowState(ComPort* port) {
  if (port->SwFlowOptions == 0) return kFlowOff;
  if (port->XoffSent && port->TxHeldByXoff) return kFlowBothHeld;
  if (port->XoffSent) return kFlowReceivingHeld;
  if (port->TxHeldByXoff) return kFlowSendingHeld;
  return kFlowOn;
}

// The resume request is served before the characters are compared, so it takes effect even when an
// equal pair is ignored and the old pair stays.
void SetFlowChars(ComPort* port, char xon_char, char xoff_char, bool resume) {
  if (resume && port->TxHeldByXoff) {
    port->TxHeldByXoff = false;
    if (port->OutCount > 0) StartTransmit(port);
  }
  // One character cannot mean both stop and go.
  if (xon_char != xoff_char) {
    port->XonChar = xon_char;
    port->XoffChar = xoff_char;
  }
}

// Returns true when the byte was flow control and not data. Without the casts, a character such as
// 0x93 would be negative where char is signed and would never match.
bool TakeFlowCharacter(ComPort* port, uint8_t byte) {
  if ((port->SwFlowOptions & kSwFlowTransmit) == 0) return false;
  if (byte == static_cast<uint8_t>(port->XoffChar)) {
    port->TxHeldByXoff = true;
    return true;
  }
  if (byte == static_cast<uint8_t>(port->XonChar)) {
    port->TxHeldByXoff = false;
    if (port->OutCount != 0) TransmitNext(port);
    return true;
  }
  return false;
}

void AskRemoteToStop(ComPort* port) {
  if ((port->SwFlowOptions & kSwFlowReceive) != 0 && port->InCount >= port->SwStopAt &&
      !port->XoffSent) {
    port->XoffSent = true;
    // Ahead of anything queued: the remote end must hear it now.
    SendDirect(port, static_cast<uint8_t>(port->XoffChar));
  }
  if (port->HwRxMask != 0 && port->InCount >= port->HwStopAt && !port->RxHeldByLines) {
    // This flips the lines instead of setting them, so they must be at their go level beforehand.
    // RxHeldByLines ensures one flip per hold; a second would signal go again.
    port->ModemControl ^= port->HwRxMask;
    WriteModemControl(port);
    port->RxHeldByLines = true;
  }
}

bool SendingAllowed(ComPort* port) {
  // XOR marks lines that differ from their go level, and the mask drops unwatched ones. With
  // levels 0x20, mask 0x30 and status 0x30, the result is 0x10, so CTS blocks sending.
  if (((port->ModemStatus ^ port->HwTxLevels) & port->HwTxMask) != 0) {
    port->TxHold = TxHoldCause::kModemLines;
    return false;
  }
  if ((port->SwFlowOptions & kSwFlowTransmit) != 0) {
    // Marked held here; TransmitNext clears it once the byte is sent.
    port->TxHold = TxHoldCause::kXoff;
    if (port->TxHeldByXoff) return false;
  }
  return true;
}

void LetRemoteResume(ComPort* port) {
  if (port->HwRxMask != 0 && port->RxHeldByLines && port->InCount < port->HwResumeAt) {
    port->ModemControl ^= port->HwRxMask;
    WriteModemControl(port);
    port->RxHeldByLines = false;
  }
  if (port->SwFlowOptions != 0 && port->XoffSent && port->InCount < port->SwResumeAt) {
    port->XoffSent = false;
    SendDirect(port, static_cast<uint8_t>(port->XonChar));
  }
}

void ResetReceiveFlow(ComPort* port) {
  if (port->RxHeldByLines) {
    port->RxHeldByLines = false;
    if ((port->HwRxMask & kMcrDtr) != 0) {
      // Sets the go level outright instead of flipping, and passes RTS as it stands so that only
      // DTR changes.
      SetModem(port, (port->HwRxLevels & kMcrDtr) != 0, (port->ModemControl & kMcrRts) != 0);
    }
    if ((port->HwRxMask & kMcrRts) != 0) {
      SetModem(port, (port->ModemControl & kMcrDtr) != 0, (port->HwRxLevels & kMcrRts) != 0);
    }
  }
  if (port->SwFlowOptions != 0 && port->XoffSent) {
    port->XoffSent = false;
    // Queued behind the bytes already waiting to be sent.
    PutChar(port, port->XonChar);
  }
}
