// A fresh machine for each test: manual clock, headless console.
#pragma once

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/machine.h"

namespace qs_test {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineOptions options;
    options.clock = &clock_;
    options.console.kind = pc::ConsoleKind::kNone;
    // No serial hardware unless a test installs its own.
    for (auto& line : options.lines) line.spec = "none";
    Configure(options);
    pc::Boot(options);
  }
  void TearDown() override { pc::PowerOff(); }
  // Lets a test change the machine's settings before it boots.
  virtual void Configure(pc::MachineOptions& options) { (void)options; }

  pc::ManualClock clock_;
};

}  // namespace qs_test

namespace qs_test {

// A fresh machine on a chosen video adapter and screen size; BootWith may
// be called again within a test to switch.
class VideoMachineTest : public ::testing::Test {
 protected:
  void BootWith(pc::bios::VideoAdapter adapter, uint8_t rows = 25) {
    pc::MachineOptions options;
    options.bios.video = adapter;
    options.bios.screen_rows = rows;
    options.clock = &clock_;
    options.console.kind = pc::ConsoleKind::kNone;
    for (auto& line : options.lines) line.spec = "none";
    pc::Boot(options);
  }
  void TearDown() override { pc::PowerOff(); }

  pc::ManualClock clock_;
};

}  // namespace qs_test
