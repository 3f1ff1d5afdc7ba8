// The 8250-family UART: 8250B, 8250A/16450, 16550 and 16550A as one device
// with a kind. Register side: the eight ports at its base address. Line
// side: a SerialLine that carries the bytes to and from the caller and
// reports the modem inputs. Interrupt side: one output, INTR, which the
// machine wires to a PIC input (gated by MCR OUT2 inside the UART).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pc/ports.h"

namespace pc {

enum class UartKind { k8250B, k16450, k16550, k16550A };

// Modem-status input bits as they appear in MSR's high nibble.
inline constexpr uint8_t kLineCts = 0x10;
inline constexpr uint8_t kLineDsr = 0x20;
inline constexpr uint8_t kLineRi = 0x40;
inline constexpr uint8_t kLineDcd = 0x80;

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Bytes the far end has sent, without waiting; returns how many were stored.
  virtual std::size_t Receive(uint8_t* bytes, std::size_t max) = 0;
  // Hands bytes to the far end without waiting; returns how many it took
  // (fewer when it cannot take more now: back-pressure).
  virtual std::size_t Transmit(const uint8_t* bytes, std::size_t count) = 0;
  // Current modem inputs: any of kLineCts, kLineDsr, kLineRi, kLineDcd.
  virtual uint8_t ModemInputs() = 0;
  // DTR and RTS as the UART's MCR drives them.
  virtual void SetModemOutputs(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  // Speed and frame as programmed: the divisor latch and LCR.
  virtual void SetFormat(uint32_t divisor, uint8_t line_control) {
    (void)divisor;
    (void)line_control;
  }
};

}  // namespace pc
