// The machine: boot, the machine step, idling, and the frame around the
// program's run.
#include "pc/machine.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "pc/bios.h"
#include "pc/cga_status.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/dos_exec.h"
#include "pc/heap.h"
#include "pc/host/console.h"
#include "pc/host/held_log.h"
#include "pc/host/host_clock.h"
#include "pc/host/line.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/signals.h"
#include "pc/line_wiring.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/program_status.h"
#include "pc/runtime.h"
#include "pc/serial_devices.h"

namespace pc {
namespace {

// How many steps pass between looks at the clock: a step must stay cheap,
// since the output path makes several per byte.
constexpr uint32_t kStepsPerClockLook = 64;
// How often host descriptors, the console and the devices are serviced
// while the program is busy.
constexpr uint64_t kHostServiceNanos = 1'000'000;
// Polls in a row that found nothing before the machine goes idle.
constexpr uint32_t kIdlePollThreshold = 200;
// Polls in a row that found nothing before a machine that runs behind the
// host takes its next device event: waiting for it costs no host time.
constexpr uint32_t kCatchUpPollThreshold = 8;
// The longest idle wait; the tick period is about 55 ms.
constexpr uint64_t kMaxIdleNanos = 55'000'000;
// Idle waits that end for a device's event come at least this far apart on
// the host's clock: the events of a paced line (one a character) are then
// taken several at a time, each at its own time (see MachineTime), instead
// of one wake-up each, since a wake-up costs the host far more than the
// events themselves. A lone event (the receive FIFO's time-out after a key)
// is met on time.
constexpr uint64_t kDeviceWakeSpacingNanos = 8'000'000;

struct MachineState {
  bool booted = false;
  bool real_time = false;
  MachineTime* time = nullptr;  // real time: the machine's clock
  uint32_t steps_to_clock_look = 0;
  uint64_t next_host_service = 0;
  uint32_t idle_polls = 0;
  uint64_t wake_at = 0;  // 0: nobody asked
  // The devices' next timed event, as their services last said (0: none).
  uint64_t next_device_event = 0;
  // That event is already past on the host's clock: the machine runs
  // behind and takes it as soon as the program waits.
  bool catching_up = false;
  // The host's time at which the last idle wait for a device's event ended.
  uint64_t last_device_wake = 0;
  std::vector<uint64_t (*)()> device_services;
  std::vector<void (*)()> services;
  CarrierWatch watches_carrier = nullptr;
  int ending_signal = 0;           // the signal that is ending the program, or 0
  bool hung_up_by_signal = false;  // a signal has hung the lines up already
  std::unique_ptr<SerialDevices> serial_devices;
};

constinit MachineState g_state;

MachineState& State() {
  return g_state;
}

MachineOptions& TheOptions() {
  static MachineOptions options;
  return options;
}

HostTimeClock& TheHostClock() {
  static HostTimeClock clock;
  return clock;
}

MachineTime& TheMachineTime() {
  static MachineTime time(TheHostClock());
  return time;
}

// A UART at each COM address whose line is not "none", of the kind the
// line's options name, wired to that line.
bool InstallSerialPorts(const MachineOptions& options, std::string& error) {
  std::vector<SerialPortSetting> ports;
  bool ps2 = options.bios.model == bios::MachineModel::kPs2;
  for (std::size_t i = 0; i < options.lines.size(); ++i) {
    const LineSetting& line_setting = options.lines[i];
    if (line_setting.endpoint.kind == host::LineKind::kNone) continue;  // no UART at that address
    SerialLine* line = MakeMachineLine(line_setting, error);
    if (line == nullptr) {
      error = "QUICKSIFT_COM" + std::to_string(i + 1) + "=" + line_setting.text + ": " + error;
      return false;
    }
    SerialPortSetting setting = StandardComPort(i, line, ps2);
    setting.kind = line_setting.uart;
    if (line_setting.options.pace) setting.pacing = LinePacing::kCharacterTime;
    ports.push_back(setting);
  }
  State().serial_devices = InstallSerialDevices(MachineClock(), ports);
  AddPeriodicService(ServiceMachineLines);
  InstallLineHooks();
  return true;
}

void RunDeviceServices() {
  MachineState& s = State();
  uint64_t next = 0;
  for (auto service : s.device_services) {
    const uint64_t at = service();
    if (at != 0 && (next == 0 || at < next)) next = at;
  }
  s.next_device_event = next;
  s.catching_up = s.real_time && next != 0 && next <= s.time->HostNanos();
}

// The host's regular service without the look at its descriptors, for
// right after a wait on them.
void ServiceHostAfterPoll() {
  MachineState& s = State();
  RunDeviceServices();
  for (auto service : s.services) service();
  host::RefreshConsole(false);
}

void ServiceHost() {
  host::PollDescriptors(0);
  ServiceHostAfterPoll();
}

// On a real host: moves the machine's time on to the host's, but not past
// the devices' next event before they have been serviced at it.
void AdvanceTime() {
  MachineState& s = State();
  if (s.real_time) s.time->Advance(s.next_device_event);
}

// The look at the clock that every so many steps make: the tick count, a
// device whose event has come, and the host's regular service.
void LookAtClock() {
  MachineState& s = State();
  // Whatever made this look (the step count, or idle polls of a machine that
  // runs behind), the next one by count is a whole count of steps away. A
  // look may take a device's event (a paced character arriving); the program
  // must have steps to answer it (its interrupt handler to read the
  // character) before the time moves on to the next one, or a machine
  // catching up with the host delivers two characters with no step between.
  s.steps_to_clock_look = kStepsPerClockLook;
  // A machine that runs behind asks the devices first: the program's
  // answer to the last event (a THR write) may have started an event they
  // have not yet named, and the time must not pass it unseen.
  if (s.real_time && s.time->MonotonicNanos() < s.time->HostNanos()) {
    RunDeviceServices();
  }
  AdvanceTime();
  if (InterruptsEnabled()) bios::UpdateTickCount();
  const uint64_t now = MachineClock().MonotonicNanos();
  // Only the devices, at their event: the host's descriptors and the lines'
  // writes wait for the regular service, so a paced line costs no system
  // call a character.
  if (s.next_device_event != 0 && now >= s.next_device_event) RunDeviceServices();
  if (now >= s.next_host_service || (s.wake_at != 0 && now >= s.wake_at)) {
    s.next_host_service = now + kHostServiceNanos;
    s.wake_at = 0;
    ServiceHost();
  }
}

// The program is idle on a real host. When the host's time has passed the
// devices' next event, the machine takes that event at once: it was running
// behind. Otherwise it sleeps on the host's descriptors until input arrives
// or the next event (a tick, a device's, a host wake-up) is due.
void IdleWait() {
  MachineState& s = State();
  MachineTime& time = *s.time;
  // The event this wait ends with is the program's to answer first (see
  // LookAtClock).
  s.steps_to_clock_look = kStepsPerClockLook;
  // The devices are asked first: a THR write since their last service may
  // have started a paced character whose end they have not yet named.
  RunDeviceServices();
  time.Advance(s.next_device_event);
  uint64_t now = time.MonotonicNanos();
  if (s.next_device_event != 0 && now >= s.next_device_event) {
    RunDeviceServices();
    if (InterruptsEnabled()) bios::UpdateTickCount();
    return;
  }
  // The services may have raised an interrupt (a character has gone): the
  // program has work before it waits again.
  if (InterruptsEnabled() && InterruptWaiting()) return;
  const uint64_t since_midnight = time.NanosSinceMidnight();
  const uint64_t next_tick = NanosAtTick(TicksAt(since_midnight) + 1);
  uint64_t deadline =
      now + std::min(next_tick > since_midnight ? next_tick - since_midnight : 0, kMaxIdleNanos);
  if (s.wake_at != 0) deadline = std::min(deadline, s.wake_at);
  s.wake_at = 0;
  // The machine's time may run behind the host's; the wait is the host's.
  const uint64_t host_now = time.HostNanos();
  const uint64_t behind = host_now - now;
  uint64_t host_deadline = deadline + behind;
  const bool for_device = s.next_device_event != 0 && s.next_device_event < deadline;
  if (for_device) {
    host_deadline =
        std::max(s.next_device_event + behind, s.last_device_wake + kDeviceWakeSpacingNanos);
    host_deadline = std::min(host_deadline, deadline + behind);
  }
  // What the lines hold goes out before the wait, not after a poll that
  // would only report them writable.
  for (auto service : s.services) service();
  host::RefreshConsole(true);
  host::PollDescriptorsNanos(host_deadline > host_now ? host_deadline - host_now : 0);
  time.Advance(s.next_device_event);
  if (for_device) s.last_device_wake = time.HostNanos();
  ServiceHostAfterPoll();
  s.next_host_service = time.MonotonicNanos() + kHostServiceNanos;
  if (InterruptsEnabled()) bios::UpdateTickCount();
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

void HandleEndingSignal() {
  int signo = host::TakePendingSignal();
  if (signo == 0) return;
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
  TheOptions() = options;
  s.real_time = options.clock == nullptr;
  if (s.real_time) {
    s.time = &TheMachineTime();
    s.time->Reset();
  }
  SetMachineClock(options.clock != nullptr ? options.clock : &TheMachineTime());

  dos::CloseAllFiles();
  ClearMemory();
  DetachAllPorts();
  ResetCpu();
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
  if (!InstallSerialPorts(options, why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  return true;
}

const MachineOptions& BootedOptions() {
  return TheOptions();
}

void PowerOff() {
  MachineState& s = State();
  if (!s.booted) return;
  s.booted = false;
  if (s.serial_devices != nullptr) {
    // What the chips still hold goes out, as it would from a PC whose
    // program has ended.
    FinishInstalledTransmitters();
    UninstallSerialDevices(*s.serial_devices);
    s.serial_devices.reset();
  }
  CloseMachineLines();
  host::StopConsole();
  host::UnwatchAll();
  dos::CloseAllFiles();
}

void Step() {
  MachineState& s = State();
  if (s.steps_to_clock_look == 0) LookAtClock();
  --s.steps_to_clock_look;
  if (host::SignalPending()) HandleEndingSignal();
  if (InterruptsEnabled()) DeliverInterrupts();
}

void ServiceHostNow() {
  MachineState& s = State();
  s.next_host_service = MachineClock().MonotonicNanos() + kHostServiceNanos;
  ServiceHost();
}

void NotePoll(bool found_something) {
  MachineState& s = State();
  if (found_something) {
    s.idle_polls = 0;
    return;
  }
  ++s.idle_polls;
  if (s.catching_up && s.idle_polls >= kCatchUpPollThreshold) {
    s.idle_polls = 0;
    LookAtClock();
    return;
  }
  if (s.idle_polls < kIdlePollThreshold) return;
  s.idle_polls = 0;
  if (!s.real_time) {
    // Emulated time only moves when a test moves it; just service the host.
    ServiceHost();
    return;
  }
  IdleWait();
}

void WakeAt(uint64_t monotonic_nanos) {
  MachineState& s = State();
  if (s.wake_at == 0 || monotonic_nanos < s.wake_at) s.wake_at = monotonic_nanos;
}

void AddPeriodicService(void (*service)()) {
  State().services.push_back(service);
}

void AddDeviceService(uint64_t (*service)()) {
  State().device_services.push_back(service);
}

void SetCarrierWatch(CarrierWatch watches_carrier) {
  State().watches_carrier = watches_carrier;
}

void TakeEndingSignal() {
  HandleEndingSignal();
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
