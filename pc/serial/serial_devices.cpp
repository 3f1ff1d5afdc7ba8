/*
 * Puts the UARTs and the interrupt controller pair on the machine's ports and carries interrupts,
 * polls and timing between them. An INTR change travels from a UART through its wire record to a
 * per-IRQ bit set, and reaches the controller only when the combined level changes. The machine's
 * periodic service finds the installed set through one global pointer, so installing sets that
 * pointer and uninstalling or destroying the set clears it. Uninstall before destruction, because
 * the ports are handed raw pointers into the set.
 */
#include "pc/serial/serial_devices.h"

#include <algorithm>

#include "pc/core/cpu.h"
#include "pc/core/ports.h"
#include "pc/core/scheduler.h"

namespace pc {
namespace {

constexpr uint16_t kUartPortCount = 8;
constexpr uint16_t kPicPortCount = 2;
// One bit per UART in the IRQ wire-OR.
constexpr std::size_t kMaxUarts = 64;

// The set the machine's periodic service reaches (services are plain
// functions); nullptr when none is installed.
SerialDevices* g_installed_devices = nullptr;

DeviceEvent ServiceInstalledDevices() {
  if (g_installed_devices == nullptr) return {};
  g_installed_devices->Service();
  // The time-out and paced characters are events only the UARTs know.
  return g_installed_devices->NextEvent();
}

}  // namespace

// An index past the table falls back to COM1's address and IRQ. With ps2, index 2 gives 0x3220 and
// IRQ 3 instead of 0x3E8 and IRQ 4; the other ports ignore the flag.
SerialPortSetting StandardComPort(std::size_t index, SerialLine* line, bool ps2) {
  SerialPortSetting setting;
  setting.line = line;
  if (index >= kComPortCount) index = 0;
  setting.base = kComBases[index];
  setting.irq = kComIrqs[index];
  if (ps2 && (index == 2 || index == 3)) {
    setting.base = kPs2Com34Bases[index - 2];
    setting.irq = kPs2Com34Irq;
  }
  return setting;
}

SerialDevices::SerialDevices(Clock& clock, std::span<const SerialPortSetting> ports) {
  ProgramPicsAsBios(pics_);
  // Settings past the 64th are dropped: each UART needs its own bit in a 64-bit mask.
  const std::size_t count = std::min(ports.size(), kMaxUarts);
  settings_.assign(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(count));
  // Sized before the loop because each UART keeps the address of its element; growing the vector
  // later would leave those pointers dangling.
  wires_.resize(settings_.size());
  for (std::size_t i = 0; i < settings_.size(); ++i) {
    const SerialPortSetting& setting = settings_[i];
    SerialLine& line = setting.line ? *setting.line : disconnected_;
    uarts_.push_back(std::make_unique<Uart>(setting.kind, line, clock, setting.pacing));
    wires_[i] = IrqWire{this, setting.irq, i};
    uarts_.back()->Connect(UartOutputs{&DriveWire, nullptr, &wires_[i]});
  }
}

SerialDevices::~SerialDevices() {
  // The periodic service must not reach a set that is gone.
  if (g_installed_devices == this) g_installed_devices = nullptr;
}

void SerialDevices::DriveWire(void* wire, bool level) {
  const IrqWire& w = *static_cast<const IrqWire*>(wire);
  w.devices->DriveIrq(w.irq, w.driver, level);
}

void SerialDevices::DriveIrq(int irq, std::size_t driver, bool level) {
  // An IRQ outside 0 to 15 is ignored, so that UART raises no interrupt.
  if (irq < 0 || irq >= static_cast<int>(irq_drivers_.size())) return;
  uint64_t& drivers = irq_drivers_[static_cast<std::size_t>(irq)];
  const bool was_high = drivers != 0;
  const uint64_t bit = uint64_t{1} << driver;
  drivers = level ? (drivers | bit) : (drivers & ~bit);
  const bool high = drivers != 0;
  // With drivers 0 and 2 on IRQ 4, the mask going 1, 5, 4, 0 raises the line once and lowers it
  // once.
  if (high != was_high) pics_.SetIrqLevel(irq, high);
}

void SerialDevices::Service() {
  for (auto& uart : uarts_) uart->Service();
}

DeviceEvent SerialDevices::NextEvent() const {
  DeviceEvent next;
  for (const auto& uart : uarts_) {
    const std::optional<uint64_t> at = uart->NextServiceNanos();
    if (!at) continue;
    const uint64_t gather = uart->NextServiceGatherNanos();
    // A zero at_nanos means no event has been found yet.
    if (next.at_nanos == 0 || *at < next.at_nanos) {
      next = DeviceEvent{*at, gather};
    } else if (*at == next.at_nanos) {
      // On a tie the smaller allowance wins, so UARTs due together with 500 and 0 give 0.
      next.gather_nanos = std::min(next.gather_nanos, gather);
    }
  }
  return next;
}

void SerialDevices::SetPollOutput(void (*poll)(void* context, bool found_something)) {
  for (std::size_t i = 0; i < uarts_.size(); ++i) {
    // Connect replaces all outputs, so the interrupt wire is passed again; repeating a high level
    // only sets a bit already set.
    uarts_[i]->Connect(UartOutputs{&DriveWire, poll, &wires_[i]});
  }
}

std::unique_ptr<SerialDevices> InstallSerialDevices(Clock& clock,
                                                    std::span<const SerialPortSetting> ports) {
  auto devices = std::make_unique<SerialDevices>(clock, ports);
  AttachPorts(PicPair::kMasterPort, kPicPortCount, &devices->Pics());
  AttachPorts(PicPair::kSlavePort, kPicPortCount, &devices->Pics());
  for (std::size_t i = 0; i < devices->UartCount(); ++i) {
    AttachPorts(devices->SettingAt(i).base, kUartPortCount, &devices->UartAt(i));
  }
  ConnectInterruptController(&devices->Pics());
  devices->SetPollOutput([](void*, bool found_something) { NotePoll(found_something); });
  // Boot clears the device services, so each boot's set adds its own.
  AddDeviceService(&ServiceInstalledDevices);
  g_installed_devices = devices.get();
  return devices;
}

void UninstallSerialDevices(SerialDevices& devices) {
  // The service function stays registered, but with the pointer cleared it returns an empty event.
  if (g_installed_devices == &devices) g_installed_devices = nullptr;
  ConnectInterruptController(nullptr);
  for (std::size_t i = 0; i < devices.UartCount(); ++i) {
    AttachPorts(devices.SettingAt(i).base, kUartPortCount, nullptr);
  }
  AttachPorts(PicPair::kSlavePort, kPicPortCount, nullptr);
  AttachPorts(PicPair::kMasterPort, kPicPortCount, nullptr);
}

void FinishInstalledTransmitters() {
  if (g_installed_devices == nullptr) return;
  for (std::size_t i = 0; i < g_installed_devices->UartCount(); ++i) {
    g_installed_devices->UartAt(i).FinishTransmit();
  }
}

}  // namespace pc
