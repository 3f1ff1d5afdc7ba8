// A fresh machine for each test: manual clock, headless console.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "pc/core/clock.h"
#include "pc/machine.h"

namespace qs_test {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineOptions options;
    options.clock = &clock_;
    options.console.kind = pc::ConsoleKind::kNone;
    // No serial hardware unless a test installs its own.
    for (auto& line : options.lines) line = pc::NoLine();
    Configure(options);
    pc::Boot(options);
  }
  void TearDown() override { pc::PowerOff(); }
  // Lets a test change the machine's settings before it boots.
  virtual void Configure(pc::MachineOptions& options) { (void)options; }

  pc::ManualClock clock_;
};

// For as long as it lives, regular files may grow to `bytes` only: a write
// past that is refused (EFBIG), as on a disk that is full from there on.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit low{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &low);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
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
    for (auto& line : options.lines) line = pc::NoLine();
    pc::Boot(options);
  }
  void TearDown() override { pc::PowerOff(); }

  pc::ManualClock clock_;
};

}  // namespace qs_test
