// A local caller's door, started on a small board: DoorStartUp has run, so
// DoorState, the window and the status line are as at the start of a visit.
#pragma once

#include <stdlib.h>

#include <string>

#include "door/door_startup.h"
#include "door/door_state.h"
#include "packer/board_fixture.h"
#include "pc/bios/bios_keyboard.h"
#include "pc/core/memory.h"
#include "pc/machine.h"

namespace qs_test {

class LocalDoorTest : public BoardTest {
 protected:
  // drop_fields: extra JSON members of the drop file ("time_left_secs": 200, ...).
  void StartDoor(const std::string& drop_fields = "", const std::string& config_fields = "") {
    std::string drop = R"("local_mode": 1, "status_line_on": 1)";
    if (!drop_fields.empty()) drop += ", " + drop_fields;
    std::string config = R"("sysop_macros": ["@X0EHello from the sysop!"])";
    if (!config_fields.empty()) config = config_fields;
    BuildBoard(R"({"node": "3", "paths": "host", "drop": {)" + drop + R"(}, "config": {)" + config +
               "}}");
    SetArguments({"3"});
    setenv("SYSTEM", Path("BBS").c_str(), 1);
    ASSERT_EQ(pc::RunUntilHalt([] { DoorInitialisation(); }), -1);
  }
  void TearDown() override {
    unsetenv("SYSTEM");
    BoardTest::TearDown();
  }

  static void Key(char c) { pc::bios::PushKey(static_cast<uint8_t>(c)); }
  static void Keys(const std::string& text) {
    for (char c : text) Key(c);
  }
  static void ExtendedKey(uint8_t scan) { pc::bios::PushKey(static_cast<uint16_t>(scan << 8)); }

  static std::string ScreenText(int col, int row, int width) {
    std::string s;
    for (int x = col; x < col + width; ++x) {
      s.push_back(static_cast<char>(
          pc::ReadByte({0xB800, static_cast<uint16_t>((row - 1) * 160 + (x - 1) * 2)})));
    }
    return s;
  }
  static std::string Screen() {
    std::string all;
    for (int y = 1; y <= 25; ++y) all += ScreenText(1, y, 80) + "\n";
    return all;
  }
  // The drop file as the door left it on disk.
  Drop DropOnDisk() const {
    Drop d;
    std::string bytes = ReadFile("BBS/SXDOOR.3");
    std::copy_n(bytes.data(), std::min(bytes.size(), Drop::kSize), d.bytes.data());
    return d;
  }
};

}  // namespace qs_test
