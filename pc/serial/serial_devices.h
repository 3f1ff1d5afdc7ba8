// The board's serial hardware: the 8259 pair and the UARTs at their COM
// addresses, wired together. The devices do not know each other; this is
// where each UART's INTR reaches its PIC input (UARTs sharing an IRQ drive
// it together: the line is high while any of them is), and where the pair
// becomes the processor's interrupt controller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/pic.h"
#include "pc/core/scheduler.h"
#include "pc/serial/uart.h"

namespace pc {

// A line with nothing at its far end: no input, output vanishes, every modem
// input low (so no carrier).
class DisconnectedLine final : public SerialLine {
 public:
  std::size_t Receive(uint8_t* bytes, std::size_t max) override {
    (void)bytes;
    (void)max;
    return 0;
  }
  std::size_t Transmit(const uint8_t* bytes, std::size_t count) override {
    (void)bytes;
    return count;
  }
  uint8_t ModemInputs() override { return 0; }
};

struct SerialPortSetting {
  uint16_t base = 0x3F8;
  int irq = 4;
  UartKind kind = UartKind::k16550A;
  LinePacing pacing = LinePacing::kImmediate;
  SerialLine* line = nullptr;  // nullptr: a UART with nothing connected
};

inline constexpr std::size_t kComPortCount = 8;
// COM1..COM8 as the driver's port table knows them; COM3 and COM4 have a
// second set on PS/2 machines.
inline constexpr std::array<uint16_t, kComPortCount> kComBases = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                                  0x4220, 0x4228, 0x5220, 0x5228};
inline constexpr std::array<int, kComPortCount> kComIrqs = {4, 3, 4, 3, 3, 3, 3, 3};
inline constexpr std::array<uint16_t, 2> kPs2Com34Bases = {0x3220, 0x3228};
inline constexpr int kPs2Com34Irq = 3;

// The setting for COMn (index 0 = COM1) at its standard address and IRQ.
SerialPortSetting StandardComPort(std::size_t index, SerialLine* line, bool ps2 = false);

class SerialDevices {
 public:
  // Builds the PIC pair (programmed as the BIOS leaves it) and one UART per
  // setting, each UART's INTR wired to its IRQ. Lines and clock must
  // outlive the devices.
  SerialDevices(Clock& clock, std::span<const SerialPortSetting> ports);
  ~SerialDevices();
  SerialDevices(const SerialDevices&) = delete;
  SerialDevices& operator=(const SerialDevices&) = delete;

  PicPair& Pics() { return pics_; }
  std::size_t UartCount() const { return uarts_.size(); }
  Uart& UartAt(std::size_t index) { return *uarts_[index]; }
  const SerialPortSetting& SettingAt(std::size_t index) const { return settings_[index]; }

  // Services every UART (the machine step).
  void Service();
  // The earliest NextServiceNanos of the UARTs, with its gathering time
  // (the least of the UARTs' due then).
  DeviceEvent NextEvent() const;
  // Every UART's LSR/MSR polls go to poll (called with no context).
  void SetPollOutput(void (*poll)(void* context, bool found_something));

 private:
  // A UART's INTR as one driver of its IRQ's wire: the context of the
  // UART's interrupt output.
  struct IrqWire {
    SerialDevices* devices = nullptr;
    int irq = 0;
    std::size_t driver = 0;  // the UART's bit in the wire-OR
  };
  static void DriveWire(void* wire, bool level);
  void DriveIrq(int irq, std::size_t driver, bool level);

  PicPair pics_;
  DisconnectedLine disconnected_;
  std::vector<SerialPortSetting> settings_;
  std::vector<std::unique_ptr<Uart>> uarts_;
  std::vector<IrqWire> wires_;  // one per UART, never reallocated once wired
  // Per IRQ, one bit per UART whose INTR is high: the wire is their OR.
  std::array<uint64_t, 16> irq_drivers_{};
};

// Builds SerialDevices on the booted machine: claims ports 20h-21h, A0h-A1h
// and eight ports at each UART's base, connects the PIC pair as the
// interrupt controller, sends the UARTs' LSR/MSR polls to NotePoll, and adds
// a device service that services the UARTs and names their next timed
// event. The caller keeps the result alive while the machine runs;
// one set is installed at a time.
std::unique_ptr<SerialDevices> InstallSerialDevices(Clock& clock,
                                                    std::span<const SerialPortSetting> ports);
// Releases the ports, the interrupt-controller connection and the periodic
// service again (before the devices are destroyed).
void UninstallSerialDevices(SerialDevices& devices);

// Uart::FinishTransmit on every installed UART.
void FinishInstalledTransmitters();

}  // namespace pc
