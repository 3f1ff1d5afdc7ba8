// How the driver reaches a UART's registers: the register's offset
// (pc/serial/serial_registers.h) from the port's base address, through the
// machine's I/O ports.
#pragma once

#include <cstdint>

#include "pc/core/ports.h"
#include "serial/port_procs.h"

namespace uart_io {

inline uint8_t In(const ComPort* port, uint16_t reg) {
  return pc::InPort(static_cast<uint16_t>(port->Base + reg));
}
inline void Out(const ComPort* port, uint16_t reg, uint8_t value) {
  pc::OutPort(static_cast<uint16_t>(port->Base + reg), value);
}
inline uint8_t InAt(uint16_t base, uint16_t reg) {
  return pc::InPort(static_cast<uint16_t>(base + reg));
}
inline void OutAt(uint16_t base, uint16_t reg, uint8_t value) {
  pc::OutPort(static_cast<uint16_t>(base + reg), value);
}

}  // namespace uart_io
