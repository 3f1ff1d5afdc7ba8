// Optional flow control of a UART port: XON/XOFF characters and the modem
// lines (DTR/RTS driven by how full the receive ring is, CTS/DSR obeyed
// before sending). Both start off. The set-up operations are table slots;
// the step functions below are run by the data path at fixed places.
#pragma once

#include <cstdint>

#include "serial/port_procs.h"

inline constexpr uint8_t kSwFlowReceive = 0x01;   // send XOFF/XON as the ring fills and empties
inline constexpr uint8_t kSwFlowTransmit = 0x02;  // obey received XOFF/XON

// SetHardwareFlow's options: the lines driven by how full the receive ring
// is (DTR, RTS) and the lines obeyed before sending (DSR, CTS), each active
// high unless its "low" option is given too.
inline constexpr uint16_t kHwFlowDtr = 0x01;
inline constexpr uint16_t kHwFlowRts = 0x02;
inline constexpr uint16_t kHwFlowDsr = 0x04;
inline constexpr uint16_t kHwFlowCts = 0x08;
inline constexpr uint16_t kHwFlowDtrLow = 0x10;
inline constexpr uint16_t kHwFlowRtsLow = 0x20;
inline constexpr uint16_t kHwFlowDsrLow = 0x40;
inline constexpr uint16_t kHwFlowCtsLow = 0x80;

enum : uint8_t {
  kFlowOff = 0,
  kFlowOn = 1,
  kFlowSendingHeld = 2,
  kFlowReceivingHeld = 3,
  kFlowBothHeld = 4,
};

void SetHardwareFlow(ComPort* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                     uint16_t options);
uint8_t HardwareFlowState(ComPort* port);
void SetSoftwareFlow(ComPort* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                     uint8_t options);
uint8_t SoftwareFlowState(ComPort* port);
void SetFlowChars(ComPort* port, char xon_char, char xoff_char, bool resume);

// --- Steps run by the data path ---
// Interrupt handler, each received byte first: true when the byte was an
// XON or XOFF that the transmit side consumes.
bool TakeFlowCharacter(ComPort* port, uint8_t byte);
// Interrupt handler, before a byte is stored: XOFF when the ring has reached
// its stop level, then the flow lines likewise.
void AskRemoteToStop(ComPort* port);
// Start of TransmitNext: false when the lines or a received XOFF hold sending.
bool SendingAllowed(ComPort* port);
// End of GetChar: the lines raised again and XON sent once the ring has
// fallen below its resume levels.
void LetRemoteResume(ComPort* port);
// FlushBuffers after emptying the receive ring: lines back at their
// receiving levels, XON queued.
void ResetReceiveFlow(ComPort* port);
