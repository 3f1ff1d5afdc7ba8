// A booted machine with the local console and screen writer up and a fresh
// DoorState for a local caller. What the door "sends" is observed through
// the capture file, which records every text given to the remote output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "display/direct_screen.h"
#include "display/local_console.h"
#include "door/door_state.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/dos/dos_text_files.h"
#include "pc/machine.h"

namespace qs_test {

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineOptions options;
    options.clock = &clock_;
    options.console.kind = pc::ConsoleKind::kNone;
    pc::Boot(options);
    InitConsole();
    InitVideo();
    ResetDoorState();
    DoorState.Drop.Set(Drop::LocalMode, true);
    DoorState.GraphicsMode = "ANS";
    DoorState.ScreenRows = 25;
    DoorState.CursorX = 1;
    DoorState.CursorY = 1;
    dir_ = std::filesystem::temp_directory_path() /
           ("qs_door_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (DoorState.CaptureFile.mode != pc::dos::TextFile::Mode::kClosed) {
      (void)pc::dos::CloseText(DoorState.CaptureFile);
    }
    pc::PowerOff();
    std::filesystem::remove_all(dir_);
  }

  // Starts recording what the door sends to the caller.
  void StartCapture() {
    capture_path_ = (dir_ / "capture.txt").string();
    ASSERT_EQ(pc::dos::RewriteText(DoorState.CaptureFile, capture_path_), 0);
    DoorState.Drop.Set(Drop::CaptureOn, true);
  }
  // Everything sent since StartCapture.
  std::string Sent() {
    EXPECT_EQ(pc::dos::Flush(DoorState.CaptureFile), 0);
    std::ifstream in(capture_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static pc::FarPtr CellAt(int x, int y) {
    return pc::FarPtr{0xB800, static_cast<uint16_t>((y - 1) * 160 + (x - 1) * 2)};
  }
  static char CharAt(int x, int y) { return static_cast<char>(pc::ReadByte(CellAt(x, y))); }
  static uint8_t AttrAt(int x, int y) {
    return pc::ReadByte({0xB800, static_cast<uint16_t>(CellAt(x, y).offset + 1)});
  }
  // A screen row as text, trailing spaces cut.
  static std::string Row(int y) {
    std::string row;
    for (int x = 1; x <= 80; ++x) row.push_back(CharAt(x, y));
    return row.substr(0, row.find_last_not_of(' ') + 1);
  }

  pc::ManualClock clock_;
  std::filesystem::path dir_;
  std::string capture_path_;
};

}  // namespace qs_test
