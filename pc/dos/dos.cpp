// DOS services other than files: the command line, the environment and the
// interrupt vectors. Files and paths are in dos_paths.cpp,
// dos_record_files.cpp and dos_text_files.cpp.
#include "pc/dos/dos.h"

#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/scheduler.h"
#include "pc/core/software_interrupts.h"
#include "pc/host/environment.h"
#include "pc/host/host_clock.h"

namespace pc::dos {
namespace {

// The list is built on first use, so SetCommandLine and the readers below share one instance
// whatever the order of static initialisation.
std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

constexpr uint8_t kSetVector = 0x25;
constexpr uint8_t kGetVector = 0x35;
constexpr uint16_t kInvalidFunction = 1;

// Runs for INT 21h through Intr, which already makes the machine step, so no Step here, unlike
// GetIntVec and SetIntVec. Success clears the carry explicitly, since the caller's block may
// arrive with it set from an earlier call.
void DosService(Registers& regs) {
  switch (regs.ah()) {
    case kSetVector:
      WriteVector(regs.al(), FarPtr{regs.ds, regs.dx});
      regs.carry = false;
      break;
    case kGetVector: {
      FarPtr handler = ReadVector(regs.al());
      regs.es = handler.segment;
      regs.bx = handler.offset;
      regs.carry = false;
      break;
    }
    default:
      regs.ax = kInvalidFunction;
      regs.carry = true;
      break;
  }
}

}  // namespace

// Copies the strings, replacing any earlier list. A null entry becomes an empty string, so later
// arguments keep their index.
void SetCommandLine(int argc, const char* const* argv) {
  auto& arguments = Arguments();
  arguments.clear();
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

// Three stored strings give 2. An empty list gives 0 rather than -1.
int ParamCount() {
  auto size = static_cast<int>(Arguments().size());
  return size > 0 ? size - 1 : 0;
}

std::string ParamStr(int index) {
  const auto& arguments = Arguments();
  if (index < 0 || index >= static_cast<int>(arguments.size())) return {};
  return arguments[static_cast<std::size_t>(index)];
}

std::string GetEnv(std::string_view name) {
  // DOS keeps variable names in upper case (SET upper-cases them), so a
  // program asking for "system" means SYSTEM.
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // An empty name, or one containing '=', can't name a variable, so it reads as unset without
  // asking the host.
  if (upper.empty() || upper.find('=') != std::string::npos) return {};
  const char* value = host::EnvironmentValue(upper.c_str());
  return value != nullptr ? std::string(value) : std::string();
}

void GetDate(uint16_t& year, uint8_t& month, uint8_t& day) {
  Step();
  int y = 0;
  int m = 0;
  int d = 0;
  host::LocalDate(y, m, d);
  year = static_cast<uint16_t>(y);
  month = static_cast<uint8_t>(m);
  day = static_cast<uint8_t>(d);
}

void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
  Step();
  // One clock reading serves all four fields, so they can't disagree across a tick. At 13:45:30.25
  // centis is 4953025: hundredths 25, seconds 49530, then second 30, minute 45 and hour 13.
  uint64_t centis = MachineClock().NanosSinceMidnight() / (kNanosPerSecond / 100);
  hundredths = static_cast<uint8_t>(centis % 100);
  uint64_t seconds = centis / 100;
  second = static_cast<uint8_t>(seconds % 60);
  minute = static_cast<uint8_t>(seconds / 60 % 60);
  hour = static_cast<uint8_t>(seconds / 3600);
}

// The step comes first because it may run an interrupt handler; a vector changed there is already
// seen by the read.
FarPtr GetIntVec(uint8_t number) {
  Step();
  return ReadVector(number);
}

void SetIntVec(uint8_t number, FarPtr handler) {
  Step();
  WriteVector(number, handler);
}

void InstallDos() {
  InstallService(0x21, DosService);
}

}  // namespace pc::dos
