// A fresh machine with the serial driver started and UART models attached,
// a scripted line on the far side, and a trace of the port accesses that a
// test asks to watch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/ports.h"
#include "pc/core/scheduler.h"
#include "pc/machine.h"
#include "pc/machine_fixture.h"
#include "pc/serial/serial_devices.h"
#include "pc/serial/uart.h"
#include "scripted_line.h"
#include "serial/port_procs.h"
#include "serial/uart_setup.h"

namespace qs_test {

struct PortAccess {
  bool write = false;
  uint16_t port = 0;
  uint8_t value = 0;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

// Sits at a device's ports and records every access before passing it on.
class RecordingPorts final : public pc::PortDevice {
 public:
  RecordingPorts(pc::PortDevice& inner, std::vector<PortAccess>& trace)
      : inner_(inner), trace_(trace) {}
  uint8_t ReadPort(uint16_t port) override {
    uint8_t value = inner_.ReadPort(port);
    trace_.push_back({false, port, value});
    return value;
  }
  void WritePort(uint16_t port, uint8_t value) override {
    trace_.push_back({true, port, value});
    inner_.WritePort(port, value);
  }

 private:
  pc::PortDevice& inner_;
  std::vector<PortAccess>& trace_;
};

class SerialDriverTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    trace_.clear();
    recorders_.clear();
    line_ = ScriptedLine{};
    PortProcsStartUp();
    UartDriverStartUp();
  }
  void TearDown() override {
    if (devices_) pc::UninstallSerialDevices(*devices_);
    devices_.reset();
    MachineTest::TearDown();
  }

  static pc::SerialPortSetting At(uint16_t base, int irq, pc::UartKind kind, pc::SerialLine* line) {
    pc::SerialPortSetting s;
    s.base = base;
    s.irq = irq;
    s.kind = kind;
    s.line = line;
    return s;
  }
  void InstallUarts(const std::vector<pc::SerialPortSetting>& ports) {
    devices_ = pc::InstallSerialDevices(clock_, ports);
  }
  // COM1 at 3F8h, IRQ 4, on line_.
  void InstallCom1(pc::UartKind kind = pc::UartKind::k16450) {
    InstallUarts({At(0x3F8, 4, kind, &line_)});
  }
  pc::Uart& UartAt(std::size_t index = 0) { return devices_->UartAt(index); }

  // Records every access to [first, first + count) of device from now on.
  void Watch(uint16_t first, uint16_t count, pc::PortDevice& device) {
    recorders_.push_back(std::make_unique<RecordingPorts>(device, trace_));
    pc::AttachPorts(first, count, recorders_.back().get());
  }
  void WatchPics() {
    Watch(0x20, 2, devices_->Pics());
    Watch(0xA0, 2, devices_->Pics());
  }
  // Writes to one port in the trace, in order.
  std::vector<uint8_t> WritesTo(uint16_t port) const {
    std::vector<uint8_t> values;
    for (const PortAccess& a : trace_) {
      if (a.write && a.port == port) values.push_back(a.value);
    }
    return values;
  }

  // The machine runs: the devices move bytes and pending interrupts are taken.
  void Run(int steps = 4) {
    for (int i = 0; i < steps; ++i) {
      devices_->Service();
      pc::Step();
    }
  }
  // Bytes arrive one at a time, each taken by the interrupt handler.
  void Arrive(const std::vector<uint8_t>& bytes, pc::ReceiveError error = pc::ReceiveError::kNone) {
    for (uint8_t b : bytes) {
      UartAt().InjectReceived(b, error);
      Run(1);
    }
  }

  ComPort* Open(uint8_t com_index = 0, uint16_t in_size = 100, uint16_t out_size = 100) {
    ComPort* port = nullptr;
    PortProcs.InitPort(port, com_index, in_size, out_size);
    EXPECT_EQ(PortStatus, 0);
    return port;
  }
  uint8_t Reg(const ComPort* port, uint16_t offset) {
    return pc::InPort(static_cast<uint16_t>(port->Base + offset));
  }

  ScriptedLine line_;
  std::unique_ptr<pc::SerialDevices> devices_;
  std::vector<PortAccess> trace_;
  std::vector<std::unique_ptr<RecordingPorts>> recorders_;
};

}  // namespace qs_test
