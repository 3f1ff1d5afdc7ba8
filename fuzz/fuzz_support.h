// What every fuzz target shares: a fresh machine per input, a scratch board
// directory that lives as long as the process, input cut into sections, and
// a check that stops the run with a message when a property fails.
//
// The program keeps its state in globals (DoorState, Packer, the machine),
// so each input starts from a freshly booted machine and fresh records:
// nothing one input did can decide what the next one finds.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "display/direct_screen.h"
#include "display/local_console.h"
#include "door/door_state.h"
#include "packer/packer_state.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_text_files.h"
#include "pc/machine.h"
#include "pc/serial/uart.h"
#include "scripted_line.h"

namespace qs_fuzz {

// A property of the code under test failed: report it and abort, which
// libFuzzer records as a crash with the input that caused it.
// The message goes to the sanitizers' report stream, which stays open when
// the program's own standard error is closed (-close_fd_mask=2).
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  char message[512];
  std::snprintf(message, sizeof message, "%s:%d: property failed: %s", file, line, what);
  __sanitizer_report_error_summary(message);
  std::abort();
}
#define QS_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::qs_fuzz::Fail(#condition, __FILE__, __LINE__))

// The input cut at every kSectionMark into at most count sections; missing
// sections are empty, and present (if given) tells how many were there.
inline constexpr std::string_view kSectionMark = "\n%%\n";
inline std::vector<std::string_view> Sections(const uint8_t* data, std::size_t size,
                                              std::size_t count, std::size_t* present = nullptr) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> sections;
  while (sections.size() + 1 < count) {
    std::size_t mark = rest.find(kSectionMark);
    if (mark == std::string_view::npos) break;
    sections.push_back(rest.substr(0, mark));
    rest.remove_prefix(mark + kSectionMark.size());
  }
  sections.push_back(rest);
  if (present != nullptr) *present = sections.size();
  sections.resize(count);
  return sections;
}

// A directory under TMPDIR (or /tmp) for the process's board files,
// removed at a normal exit; scripts/fuzz.sh points TMPDIR into build/fuzz so
// that what a crashed run leaves is cleared on the next.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qs_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp", __FILE__, __LINE__);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(std::string_view relative) const { return path_ + "/" + std::string(relative); }
  void MakeDir(std::string_view relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  void Write(std::string_view relative, std::string_view bytes) const {
    std::ofstream(Path(relative), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Empties a directory (made if missing): what one input wrote there never
  // reaches the next.
  void Clear(std::string_view relative) const {
    std::error_code ignored;
    std::filesystem::remove_all(Path(relative), ignored);
    MakeDir(relative);
  }
  void Remove(std::string_view relative) const {
    std::error_code ignored;
    std::filesystem::remove(Path(relative), ignored);
  }

 private:
  std::string path_;
};

inline ScratchDir& Scratch() {
  static ScratchDir dir;
  return dir;
}

// Emulated time that moves only when told, and, with step_nanos set, also
// a little at every reading: a program that spins on hardware that works
// in real time (a UART shifting out at the line speed) then sees its wait
// end, as it would on a real machine, and every run stays reproducible.
class SteppingClock final : public pc::Clock {
 public:
  uint64_t NanosSinceMidnight() override { return MonotonicNanos() % pc::kNanosPerDay; }
  uint64_t MonotonicNanos() override {
    now_ += step_nanos;
    return now_;
  }
  void Advance(uint64_t nanos) { now_ += nanos; }

  uint64_t step_nanos = 0;

 private:
  uint64_t now_ = 0;
};

// A freshly booted machine: manual clock at its start, no console, keys only
// from PushKey, no serial hardware; the local screen set up and the door's
// and packer's records fresh, with a local caller whose drop file would be
// written back into the scratch directory.
class FreshMachine {
 public:
  FreshMachine() {
    pc::MachineOptions options;
    options.clock = &clock_;
    options.console.kind = pc::ConsoleKind::kNone;
    for (auto& line : options.lines) line = pc::NoLine();
    pc::Boot(options);
    InitConsole();
    InitVideo();
    ResetDoorState();
    Packer = PackerState{};
    DoorState.Drop.Set(Drop::LocalMode, true);
    DoorState.Drop.Set(Drop::TimeLeftSecs, 3600);
    DoorState.HostConfig.Set(HostConfig::DropDir, pc::Text255(Scratch().Path()));
  }
  ~FreshMachine() {
    if (DoorState.CaptureFile.mode != pc::dos::TextFile::Mode::kClosed) {
      (void)pc::dos::CloseText(DoorState.CaptureFile);
    }
    pc::PowerOff();
  }
  FreshMachine(const FreshMachine&) = delete;
  FreshMachine& operator=(const FreshMachine&) = delete;

  SteppingClock& Clock() { return clock_; }

 private:
  SteppingClock clock_;
};

// The caller's end of a serial line: bytes the input scripts, what the UART
// sent, the modem inputs, and back-pressure for a given number of attempts
// (refusals; the line always takes bytes in the end, so a driver waiting for
// the transmitter cannot wait forever).
using FuzzLine = qs_test::ScriptedLine;

// The program's command line for this input.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
    arguments_.insert(arguments_.begin(), "quicksift");
    for (const std::string& a : arguments_) argv_.push_back(a.c_str());
    pc::dos::SetCommandLine(static_cast<int>(argv_.size()), argv_.data());
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<const char*> argv_;
};

}  // namespace qs_fuzz
