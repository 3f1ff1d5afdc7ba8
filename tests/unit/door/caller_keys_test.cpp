// The caller's keys as the input poll reads them from a real port: a
// function or cursor key is one key whatever its sequence, a lone ESC waits
// only as long as a terminal needs for the rest of one, and DEL is the
// Backspace key.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "door/door_state.h"
#include "door/input.h"
#include "pc/core/clock.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/serial_devices.h"
#include "pc/serial/uart.h"
#include "scripted_line.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_line.h"
#include "serial/uart_setup.h"
#include "temp_dir.h"

namespace {

// Emulated time that passes as the machine runs: every look at the clock
// is a little later, so waits in ticks end as they would in real time.
class RunningClock final : public pc::Clock {
 public:
  static constexpr uint64_t kStepNanos = 20'000;
  uint64_t NanosSinceMidnight() override { return (now_ += kStepNanos) % pc::kNanosPerDay; }
  uint64_t MonotonicNanos() override { return now_ += kStepNanos; }
  uint64_t Now() const { return now_; }

 private:
  uint64_t now_ = 8 * 3600 * pc::kNanosPerSecond;
};

std::vector<int> g_keys;

class CallerKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.now = [this] { return clock_.Now(); };
    pc::MachineOptions options;
    options.clock = &clock_;
    options.console.kind = pc::ConsoleKind::kNone;
    for (auto& line : options.lines) line = pc::NoLine();
    pc::Boot(options);
    devices_ = pc::InstallSerialDevices(clock_, {{pc::StandardComPort(0, &line_)}});
    PortProcsStartUp();
    UartDriverStartUp();
    ResetDoorState();
    // Where the drop file would go, should the door end.
    dir_ = qs_test::MakeTempDir("qsk");
    ASSERT_FALSE(dir_.empty());
    DoorState.HostConfig.Set(HostConfig::DropDir, pc::Text255(dir_));
    DoorState.Drop.Set(Drop::LocalMode, false);
    DoorState.Drop.Set(Drop::TimeLeftSecs, 3600);
    DoorState.StartTicks = static_cast<uint32_t>(BiosTicks());
    DoorState.LastKeyTicks = DoorState.StartTicks;
    PortProcs.InitPort(DoorState.Port, 0, 1000, 1000);
    ASSERT_EQ(PortStatus, 0);
    SetLine(DoorState.Port, 2400, 0, 8, 1);
    SetDtr(DoorState.Port, true);
    g_keys.clear();
  }
  void TearDown() override {
    pc::UninstallSerialDevices(*devices_);
    devices_.reset();
    pc::PowerOff();
    std::filesystem::remove_all(dir_);
  }
  // Polls for two seconds (37 ticks) of emulated time, by which every byte
  // has arrived; the keys the polls returned.
  std::vector<int> KeysRead() {
    const int status = pc::RunUntilHalt([] {
      const int32_t end = BiosTicks() + 37;
      while (BiosTicks() < end) {
        const char key = GetKey();
        if (key != 0) g_keys.push_back(static_cast<uint8_t>(key));
      }
    });
    EXPECT_EQ(status, -1) << "carrier lost: " << DoorState.Drop.Get(Drop::CarrierLost);
    EXPECT_TRUE(line_.InputDone());
    return g_keys;
  }

  // The caller's bytes that arrive `after_nanos` from now.
  void Arrive(std::string_view bytes, uint64_t after_nanos) {
    line_.SendAt(clock_.Now() + after_nanos, bytes);
  }

  static constexpr uint64_t kMillis = 1'000'000;
  RunningClock clock_;
  qs_test::ScriptedLine line_;
  std::unique_ptr<pc::SerialDevices> devices_;
  std::string dir_;
};

TEST_F(CallerKeysTest, ALoneEscLeavesTheKeysTypedAfterItAlone) {
  Arrive("\x1b", 0);
  Arrive("a", 1000 * kMillis);
  Arrive("b", 1200 * kMillis);
  EXPECT_EQ(KeysRead(), (std::vector<int>{27, 'a', 'b'}));
}

TEST_F(CallerKeysTest, AnEscSequenceIsStillOneKey) {
  // A cursor key as a terminal sends it, its bytes a little apart.
  Arrive("\x1b", 0);
  Arrive("[", 10 * kMillis);
  Arrive("A", 20 * kMillis);
  Arrive("x", 1000 * kMillis);
  EXPECT_EQ(KeysRead(), (std::vector<int>{27, 'x'}));
}

struct KeySequence {
  const char* key;
  const char* sequence;
};

class KeySequenceTest : public CallerKeysTest, public ::testing::WithParamInterface<KeySequence> {};

TEST_P(KeySequenceTest, AFunctionOrCursorKeyIsOneKeyWhateverItsSequence) {
  Arrive(GetParam().sequence, 0);
  Arrive("x", 1000 * kMillis);
  EXPECT_EQ(KeysRead(), (std::vector<int>{27, 'x'})) << GetParam().key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeySequenceTest,
    ::testing::Values(KeySequence{"F1 (SS3)", "\x1bOP"}, KeySequence{"F5", "\x1b[15~"},
                      KeySequence{"F12", "\x1b[24~"}, KeySequence{"Shift-F5", "\x1b[15;2~"},
                      KeySequence{"Ctrl-Up", "\x1b[1;5A"}, KeySequence{"Home", "\x1b[H"},
                      KeySequence{"Home (VT220)", "\x1b[1~"}, KeySequence{"Delete", "\x1b[3~"},
                      KeySequence{"Shift-F1 (SS3 with a modifier)", "\x1bO2P"},
                      KeySequence{"F1 on the Linux console", "\x1b[[A"},
                      KeySequence{"Alt-Up", "\x1b\x1b[A"}, KeySequence{"Alt-x", "\x1bx"},
                      KeySequence{"Alt-Backspace", "\x1b\x7f"}));

TEST_F(CallerKeysTest, KeysBetweenSequencesArriveAsTyped) {
  // A, F5, B, Up, C, F12, D, Home, E, Delete, F, all at once.
  Arrive("A\x1b[15~B\x1b[AC\x1b[24~D\x1bOHE\x1b[3~F", 0);
  EXPECT_EQ(KeysRead(), (std::vector<int>{'A', 27, 'B', 27, 'C', 27, 'D', 27, 'E', 27, 'F'}));
}

TEST_F(CallerKeysTest, ASequenceArrivingSlowlyIsStillOneKey) {
  // Each character a little later than the one before, as over a slow line
  // or a client that sends them in separate packets.
  const std::string f5 = "\x1b[15~";
  for (std::size_t i = 0; i < f5.size(); ++i) Arrive(f5.substr(i, 1), i * 30 * kMillis);
  Arrive("x", 1000 * kMillis);
  EXPECT_EQ(KeysRead(), (std::vector<int>{27, 'x'}));
}

TEST_F(CallerKeysTest, ACharacterThatBelongsToNoSequenceIsAKeyOfItsOwn) {
  // Enter right after ESC, and in the middle of a sequence cut short.
  Arrive("\x1b\r\x1b[1\ry", 0);
  EXPECT_EQ(KeysRead(), (std::vector<int>{27, 13, 27, 13, 'y'}));
}

TEST_F(CallerKeysTest, ASequenceWithoutEndHoldsThePollNoLongerThanItsBound) {
  // ESC [ and 40 parameter characters that never come to a final byte: the
  // sequence takes 32 characters, the rest are typed.
  Arrive("\x1b[" + std::string(40, '1') + "x", 0);
  std::vector<int> expected = {27};
  expected.insert(expected.end(), 9, '1');
  expected.push_back('x');
  EXPECT_EQ(KeysRead(), expected);
}

TEST_F(CallerKeysTest, DelIsTheBackspaceKey) {
  Arrive(
      "1\x7f"
      "2",
      0);
  EXPECT_EQ(KeysRead(), (std::vector<int>{'1', 8, '2'}));
}

}  // namespace
