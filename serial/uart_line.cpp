/*
 * Programs the UART's frame, speed and modem-control registers and keeps the ComPort record in
 * step with them. SetLine and SetModem turn their arguments into register bits, write them and
 * note them in the record. GetLine can answer from the record alone or decode the registers and
 * refresh the record, while GetModem reads the register. PortStatus is cleared on entry to each
 * call, so a caller must check it before making the next one.
 */
#include "serial/uart_line.h"

#include "pc/core/cpu.h"
#include "pc/serial/serial_registers.h"
#include "serial/uart_io.h"

namespace {

using namespace pc::uart_reg;
using uart_io::In;
using uart_io::Out;

constexpr int kTransmitterWaitReads = 30000;

// Indexed by parity code 0..4: none, odd, even, mark, space. Parity 2 with 8 data bits and 1 stop
// bit gives 0x18 | 0x03 | 0x00 = 0x1B.
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr uint8_t kDataBitsBits[4] = {0, 1, 2, 3};  // 5..8 data bits
constexpr uint8_t kStopBitsBits[2] = {0x00, 0x04};  // 1..2 stop bits

}  // namespace

void SetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  PortStatus = 0;
  if (baud != 0) {
    // The check comes before any register write, so a refused speed leaves both the UART and the
    // record's settings as they were. Speed 0 skips this block and keeps the present divisor.
    if (baud < 110 || baud > static_cast<int32_t>(kBaudAtDivisorOne)) {
      ReportError(port, serial_codes::kReported + serial_codes::kBadSpeed);
      return;
    }
    uint16_t divisor = static_cast<uint16_t>(kBaudAtDivisorOne / static_cast<uint32_t>(baud));
    {
      // The divisor latch shares its addresses with THR and IER; the serial
      // interrupt must not run while DLAB is set.
      pc::InterruptsOff off;
      Out(port, kLcr, kLcrDlab);
      Out(port, kDll, static_cast<uint8_t>(divisor));
      Out(port, kDlm, static_cast<uint8_t>(divisor >> 8));
      // LineControl carries no DLAB bit, so this write brings THR and IER back before interrupts
      // can run again.
      Out(port, kLcr, port->LineControl);
    }
    port->Baud = baud;
  }
  // Values outside the tables contribute no bits instead of reading past them.
  uint8_t lcr = 0;
  if (parity < 5) lcr |= kParityBits[parity];
  if (data_bits >= 5 && data_bits <= 8) lcr |= kDataBitsBits[data_bits - 5];
  if (stop_bits >= 1 && stop_bits <= 2) lcr |= kStopBitsBits[stop_bits - 1];
  port->LineControl = lcr;
  Out(port, kLcr, lcr);
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
  if (baud != 0) {
    // These reads clear old error and modem-change flags and drop a byte received around the speed
    // change.
    port->LineStatus = In(port, kLsr);
    port->ModemStatus = In(port, kMsr);
    In(port, kRbr);
    In(port, kIir);
  }
}

void GetLine(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_uart) {
  PortStatus = 0;
  if (!from_uart) {
    baud = port->Baud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
    return;
  }
  uint8_t lcr = 0;
  uint16_t divisor = 0;
  {
    pc::InterruptsOff off;
    // Let a character in progress leave before the latch is switched in.
    for (int i = 0; i < kTransmitterWaitReads; ++i) {
      if ((In(port, kLsr) & kLsrTemt) != 0) break;
    }
    lcr = In(port, kLcr);
    Out(port, kLcr, kLcrDlab);
    uint8_t dll = In(port, kDll);
    uint8_t dlm = In(port, kDlm);
    Out(port, kLcr, lcr);
    divisor = static_cast<uint16_t>(dll | (dlm << 8));
  }
  // A zero divisor is taken as 1, which avoids dividing by zero.
  int32_t new_baud =
      static_cast<int32_t>(divisor == 0 ? kBaudAtDivisorOne : kBaudAtDivisorOne / divisor);
  uint8_t new_data_bits = static_cast<uint8_t>((lcr & kLcrWordLengthBits) + 5);
  uint8_t new_stop_bits = (lcr & kLcrTwoStopBits) != 0 ? 2 : 1;
  uint8_t new_parity = 0;
  // Undoes kParityBits: 0x18 >> 3 is 3, which gives code 2. Even values have the parity-enable bit
  // clear and so mean no parity.
  switch ((lcr & kLcrParityBits) >> 3) {
    case 1:
      new_parity = 1;
      break;
    case 3:
      new_parity = 2;
      break;
    case 5:
      new_parity = 3;
      break;
    case 7:
      new_parity = 4;
      break;
    default:
      new_parity = 0;
      break;
  }
  port->Baud = baud = new_baud;
  port->Parity = parity = new_parity;
  port->DataBits = data_bits = new_data_bits;
  port->StopBits = stop_bits = new_stop_bits;
}

void SetModem(ComPort* port, bool dtr, bool rts) {
  PortStatus = 0;
  // OUT2 gates the UART's interrupt onto the bus, so it always stays on.
  port->ModemControl = static_cast<uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  Out(port, kMcr, port->ModemControl);
}

void GetModem(ComPort* port, bool& dtr, bool& rts) {
  PortStatus = 0;
  // The whole register is kept, not just DTR and RTS, because DeactivatePort later writes this
  // copy back with OUT2 removed.
  port->ModemControl = In(port, kMcr);
  dtr = (port->ModemControl & kMcrDtr) != 0;
  rts = (port->ModemControl & kMcrRts) != 0;
}
