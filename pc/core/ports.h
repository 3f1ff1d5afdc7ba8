// The I/O port bus. Devices claim port ranges; the program reaches them only
// through InPort and OutPort. A port nobody claims reads FFh and ignores
// writes, as an open ISA bus does. Every access is one machine step.
#pragma once

#include <cstdint>

namespace pc {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t ReadPort(uint16_t port) = 0;
  virtual void WritePort(uint16_t port, uint8_t value) = 0;
};

// Claims [first, first + count) for device; nullptr releases the range.
void AttachPorts(uint16_t first, uint16_t count, PortDevice* device);
void DetachAllPorts();

uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);

}  // namespace pc
