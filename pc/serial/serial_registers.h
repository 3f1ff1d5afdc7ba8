// The registers of the PC's serial hardware under the names their data
// sheets give them: the 8250-family UART's eight ports from its base address
// and the bits of each, the speed its divisor latch divides, and the ports of
// the two 8259 interrupt controllers. The UART model, the program's serial
// driver and the machine's line wiring all speak of the chips in these
// names; the unit tests spell the values out, so a wrong bit here cannot
// hide by agreeing with itself.
#pragma once

#include <cstdint>

namespace pc::uart_reg {

// Offsets from the base address. With LCR's DLAB set, offsets 0 and 1 are
// the divisor latch instead.
inline constexpr uint16_t kRbr = 0;  // receiver buffer (read)
inline constexpr uint16_t kThr = 0;  // transmitter holding register (write)
inline constexpr uint16_t kDll = 0;  // divisor latch, low byte (DLAB)
inline constexpr uint16_t kIer = 1;  // interrupt enable
inline constexpr uint16_t kDlm = 1;  // divisor latch, high byte (DLAB)
inline constexpr uint16_t kIir = 2;  // interrupt identification (read)
inline constexpr uint16_t kFcr = 2;  // FIFO control (write)
inline constexpr uint16_t kLcr = 3;  // line control
inline constexpr uint16_t kMcr = 4;  // modem control
inline constexpr uint16_t kLsr = 5;  // line status
inline constexpr uint16_t kMsr = 6;  // modem status
inline constexpr uint16_t kScr = 7;  // scratch (not on the 8250B)

// The speed at divisor 1: the 1.8432 MHz crystal of a PC's serial port
// divided by 16. Divisor 0 divides by 65536.
inline constexpr uint32_t kBaudAtDivisorOne = 115200;

// IER. The received-data bit also enables the FIFO's character time-out.
inline constexpr uint8_t kIerReceivedData = 0x01;
inline constexpr uint8_t kIerThre = 0x02;
inline constexpr uint8_t kIerLineStatus = 0x04;
inline constexpr uint8_t kIerModemStatus = 0x08;
inline constexpr uint8_t kIerReservedBits = 0xF0;  // always read 0

// IIR: bit 0 clear while a source is pending, bits 3-1 name it, bits 7-6
// tell what kind of FIFO is enabled.
inline constexpr uint8_t kIirNonePending = 0x01;
inline constexpr uint8_t kIirSourceBits = 0x06;  // without the time-out bit
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirThre = 0x02;
inline constexpr uint8_t kIirReceivedData = 0x04;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirTimeout = 0x0C;  // received data, with bit 3
inline constexpr uint8_t kIirIdBits = 0x0F;
inline constexpr uint8_t kIirReservedBits = 0x30;  // always read 0
inline constexpr uint8_t kIirFifoBits = 0xC0;      // 10b 16550, 11b 16550A
inline constexpr uint8_t kIirFifo16550 = 0x80;
inline constexpr uint8_t kIirFifo16550A = 0xC0;

// FCR. Bits 1-7 act only together with bit 0.
inline constexpr uint8_t kFcrEnable = 0x01;
inline constexpr uint8_t kFcrReceiveReset = 0x02;
inline constexpr uint8_t kFcrTransmitReset = 0x04;
inline constexpr uint8_t kFcrTrigger1 = 0x00;  // receive trigger level, bits 7-6
inline constexpr uint8_t kFcrTrigger4 = 0x40;
inline constexpr uint8_t kFcrTrigger8 = 0x80;
inline constexpr uint8_t kFcrTrigger14 = 0xC0;

// LCR: word length in bits 1-0 (5 to 8 data bits), a second stop bit (1.5
// with 5 data bits), parity in bits 5-3, break, and the divisor latch.
inline constexpr uint8_t kLcrWordLengthBits = 0x03;
inline constexpr uint8_t kLcrTwoStopBits = 0x04;
inline constexpr uint8_t kLcrParityEnable = 0x08;
inline constexpr uint8_t kLcrEvenParity = 0x10;
inline constexpr uint8_t kLcrStickParity = 0x20;  // the parity bit always 1 (odd) or 0 (even)
inline constexpr uint8_t kLcrParityBits = 0x38;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDlab = 0x80;

// MCR. OUT2 gates the UART's interrupt onto the bus on a PC.
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut1 = 0x04;
inline constexpr uint8_t kMcrOut2 = 0x08;
inline constexpr uint8_t kMcrLoopback = 0x10;
inline constexpr uint8_t kMcrReservedBits = 0xE0;  // always read 0

// LSR.
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParity = 0x04;
inline constexpr uint8_t kLsrFraming = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrThre = 0x20;  // the holding register (or transmit FIFO) is empty
inline constexpr uint8_t kLsrTemt = 0x40;  // and the shift register too
inline constexpr uint8_t kLsrFifoError = 0x80;

// MSR: the four deltas, then the modem inputs themselves.
inline constexpr uint8_t kMsrDcts = 0x01;
inline constexpr uint8_t kMsrDdsr = 0x02;
inline constexpr uint8_t kMsrTeri = 0x04;
inline constexpr uint8_t kMsrDdcd = 0x08;
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
inline constexpr uint8_t kMsrRi = 0x40;
inline constexpr uint8_t kMsrDcd = 0x80;

}  // namespace pc::uart_reg

namespace pc::pic_reg {

// The master 8259 at 20h, the slave (cascaded on the master's input 2) at
// A0h: commands such as the end of interrupt go to the first port, the
// interrupt mask to the second.
inline constexpr uint16_t kMasterCommand = 0x20;
inline constexpr uint16_t kMasterMask = 0x21;
inline constexpr uint16_t kSlaveCommand = 0xA0;
inline constexpr uint16_t kSlaveMask = 0xA1;
inline constexpr uint8_t kNonSpecificEoi = 0x20;
// The master's mask bit for input 2, where the slave's requests come in.
inline constexpr uint8_t kCascadeBit = 0x04;

}  // namespace pc::pic_reg
