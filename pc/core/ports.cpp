#include "pc/core/ports.h"

#include <array>

#include "pc/core/scheduler.h"

namespace pc {
namespace {

constexpr uint8_t kOpenBus = 0xFF;

constinit std::array<PortDevice*, 0x10000> g_bus{};

std::array<PortDevice*, 0x10000>& Bus() {
  return g_bus;
}

// No device has been attached since the process started or the bus was last
// emptied: emptying it again would only make the system supply all of its
// half megabyte at once.
constinit bool g_bus_empty = true;

}  // namespace

void AttachPorts(uint16_t first, uint16_t count, PortDevice* device) {
  if (device != nullptr) g_bus_empty = false;
  for (uint32_t i = 0; i < count; ++i) Bus()[(first + i) & 0xFFFF] = device;
}

void DetachAllPorts() {
  if (g_bus_empty) return;
  Bus().fill(nullptr);
  g_bus_empty = true;
}

uint8_t InPort(uint16_t port) {
  Step();
  PortDevice* device = Bus()[port];
  return device != nullptr ? device->ReadPort(port) : kOpenBus;
}

void OutPort(uint16_t port, uint8_t value) {
  Step();
  PortDevice* device = Bus()[port];
  if (device != nullptr) device->WritePort(port, value);
}

}  // namespace pc
