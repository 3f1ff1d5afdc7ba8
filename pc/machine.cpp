// The machine: boot and power-off, what an ending signal does, and the
// frame around the program's run.
#include "pc/machine.h"

#include <memory>

#include "pc/bios/bios.h"
#include "pc/bios/bios_keyboard.h"
#include "pc/bios/bios_video.h"
#include "pc/bios/cga_status.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/memory.h"
#include "pc/core/ports.h"
#include "pc/core/program_status.h"
#include "pc/core/scheduler.h"
#include "pc/core/software_interrupts.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_exec.h"
#include "pc/host/console/console.h"
#include "pc/host/held_log.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/signals.h"
#include "pc/runtime/heap.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_wiring.h"

namespace pc {
namespace {

struct MachineState {
  bool booted = false;
  CarrierWatch watches_carrier = nullptr;
  int ending_signal = 0;           // the signal that is ending the program, or 0
  bool hung_up_by_signal = false;  // a signal has hung the lines up already
};

constinit MachineState g_state;

MachineState& State() {
  return g_state;
}

HostTimeClock& TheHostClock() {
  static HostTimeClock clock;
  return clock;
}

MachineTime& TheMachineTime() {
  static MachineTime time(TheHostClock());
  return time;
}

// The text screen as the host's console draws it: the current mode's video
// memory, the hardware cursor and the bells rung.
bool ReadScreen(host::ScreenView& view) {
  const int rows = bios::ScreenRows();
  if (rows <= 0) return false;
  const auto length = static_cast<uint32_t>(rows * host::kScreenColumns * 2);
  const uint8_t* video = HostPointer({bios::VideoSegment(), 0}, length);
  if (video == nullptr) return false;
  view.cells = {video, length};
  view.rows = rows;
  const bios::CursorState cursor = bios::Cursor();
  view.cursor = {cursor.column, cursor.row, cursor.start_line, cursor.end_line};
  view.bells = bios::BellCount();
  return true;
}

void HandleEndingSignal(int signo) {
  MachineState& s = State();
  // A caller's hang-up often comes as the signal and the line's end at
  // once; either way the program ends as for a lost caller. A second
  // signal ends a program that has not.
  const bool watched = s.watches_carrier == nullptr || s.watches_carrier();
  if (watched && !s.hung_up_by_signal && HangUpMachineLines()) {
    s.hung_up_by_signal = true;
    return;
  }
  s.ending_signal = signo;
  Halt(128 + signo);
}

}  // namespace

bool Boot(const MachineOptions& options, std::string* error) {
  MachineState& s = State();
  if (s.booted) PowerOff();
  s = MachineState{};
  MachineTime* real_time = nullptr;
  if (options.clock == nullptr) {
    real_time = &TheMachineTime();
    real_time->Reset();
  }
  SetMachineClock(options.clock != nullptr ? options.clock : &TheMachineTime());
  StartScheduler(real_time);
  SetEndingSignalHandler(&HandleEndingSignal);

  dos::CloseAllFiles();
  ClearMemory();
  DetachAllPorts();
  ResetCpu();
  ResetSoftwareInterrupts();
  ResetRuntime();
  ResetHeap();
  host::UnwatchAll();

  bios::InstallBios(options.bios);
  bios::InstallVideoServices(options.bios);
  bios::InstallKeyboardServices();
  InstallCgaStatus();
  dos::InstallDos();
  // The vectors as the BIOS and DOS left them, for the run-time to give back
  // around a child program.
  dos::SaveStartupVectors();
  // What the host's console and lines ask of this machine.
  host::SetMachineWake(&WakeAt);
  host::SetMachineKeyboard(&bios::PushKey);
  host::SetMachineScreen(&ReadScreen);
  ClearStatus();
  host::SetMachineStatus(&StatusVersion, &StatusLine);
  s.booted = true;
  // The console comes first: a setting it cannot honour must end the run
  // before a line is prepared. Only the automatic choice may
  // settle for no screen; a console named outright must be there.
  std::string why;
  if (!host::StartConsole(options.console, options.screen_dump_path, &why) &&
      options.console.kind != ConsoleKind::kAuto) {
    if (why.rfind("QUICKSIFT_CONSOLE", 0) != 0) why = "QUICKSIFT_CONSOLE: " + why;
    if (error != nullptr) *error = why;
    return false;
  }
  if (!why.empty()) host::LogLine("quicksift: " + why);
  why.clear();
  if (!InstallSerialPorts(options.lines, options.bios.model == bios::MachineModel::kPs2, why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  return true;
}

void PowerOff() {
  MachineState& s = State();
  if (!s.booted) return;
  s.booted = false;
  RemoveSerialPorts();
  host::StopConsole();
  host::UnwatchAll();
  dos::CloseAllFiles();
}

void SetCarrierWatch(CarrierWatch watches_carrier) {
  State().watches_carrier = watches_carrier;
}

int EndingSignal() {
  return State().ending_signal;
}

int RunUntilHalt(void (*body)()) {
  int status = -1;
  try {
    body();
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  // A body that returns ends the program with status 0, unless an exit
  // procedure ends it otherwise: a run-time error while a file is closed at
  // the end must not be reported as a success.
  if (status == -1) ExitCode = 0;
  RunExitChain();
  if (status != -1 || ExitCode != 0) status = ExitCode;
  return status;
}

int RunProgram(int argc, const char* const* argv, void (*program_main)()) {
  MachineOptions options;
  std::string error;
  if (!ReadMachineOptions(options, error)) {
    host::LogLine("quicksift: " + error);
    return kBadSettingStatus;
  }
  host::InstallSignalHandlers();
  if (!Boot(options, &error)) {
    PowerOff();
    host::LogLine("quicksift: " + error);
    return kBadSettingStatus;
  }
  dos::SetCommandLine(argc, argv);
  int status = RunUntilHalt(program_main);
  if (status == -1) status = 0;
  PowerOff();
  return status;
}

}  // namespace pc
