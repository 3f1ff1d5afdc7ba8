#include "pc/dos/dos_exec.h"

#include <array>
#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/scheduler.h"
#include "pc/dos/dos.h"
#include "pc/host/line/child.h"

namespace pc::dos {
namespace {

// The vectors the language run-time takes over at start-up and gives back
// around a child program: divide error, NMI, Ctrl-Break, DOS's Ctrl-C and
// critical-error handlers, the floating-point emulator's, and the
// coprocessor's IRQ 13. A serial port's vector is not among them: its
// handler stays in place while a child runs.
constexpr std::array<uint8_t, 18> kRuntimeVectors = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24,
                                                     0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
                                                     0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x75};

struct ExecState {
  std::array<FarPtr, kRuntimeVectors.size()> saved{};
  uint16_t return_code = 0;  // of the last child, until it is asked for
};

// How a child ended, as AH of INT 21h 4Dh gives it.
constexpr uint8_t kEndedNormally = 0x00;
// DOS's nearest to a program killed by a signal: it was ended by Ctrl-C.
constexpr uint8_t kEndedByCtrlC = 0x01;

ExecState& State() {
  static ExecState state;
  return state;
}

}  // namespace

void SaveStartupVectors() {
  for (std::size_t i = 0; i < kRuntimeVectors.size(); ++i) {
    State().saved[i] = ReadVector(kRuntimeVectors[i]);
  }
}

void SwapVectors() {
  for (std::size_t i = 0; i < kRuntimeVectors.size(); ++i) {
    FarPtr current = ReadVector(kRuntimeVectors[i]);
    WriteVector(kRuntimeVectors[i], State().saved[i]);
    State().saved[i] = current;
  }
}

uint16_t Exec(std::string_view program, std::string_view argument_line) {
  Step();
  if (program.empty()) return kFileNotFound;
  std::string host_path;
  if (ResolvePath(program, host_path) != 0) return kPathNotFound;
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= argument_line.size()) {
    std::size_t space = argument_line.find(' ', start);
    if (space == std::string_view::npos) space = argument_line.size();
    if (space > start) words.emplace_back(argument_line.substr(start, space - start));
    start = space + 1;
  }
  const host::ChildResult result = host::RunChild(host_path, words);
  ServiceHostNow();
  if (result.end == host::ChildEnd::kNotStarted) return kFileNotFound;
  const uint8_t how = result.end == host::ChildEnd::kExited ? kEndedNormally : kEndedByCtrlC;
  State().return_code = static_cast<uint16_t>(how << 8 | (result.code & 0xFF));
  return 0;
}

uint16_t GetReturnCode() {
  // As DOS: the code is handed out once; asked again, it reads 0.
  const uint16_t code = State().return_code;
  State().return_code = 0;
  return code;
}

}  // namespace pc::dos
