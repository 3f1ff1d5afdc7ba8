// The machine: settings from the environment, boot, the machine step,
// idling, and the frame around the program's run.
#include "pc/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "pc/bios.h"
#include "pc/cga_status.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/dos_exec.h"
#include "pc/heap.h"
#include "pc/host/console.h"
#include "pc/host/host_clock.h"
#include "pc/host/host_fs.h"
#include "pc/host/line.h"
#include "pc/host/poller.h"
#include "pc/host/signals.h"
#include "pc/line_wiring.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/runtime.h"
#include "pc/serial_devices.h"

extern char** environ;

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
  EndingSignalHandler signal_handler = nullptr;
  std::unique_ptr<SerialDevices> serial_devices;
};

// At namespace scope and constant-initialised, so the accessor that every
// machine step uses has no first-use guard to test.
constinit MachineState g_state;

MachineState& State() {
  return g_state;
}

MachineOptions& TheOptions() {
  static MachineOptions options;
  return options;
}

host::HostClock& TheHostClock() {
  static host::HostClock clock;
  return clock;
}

MachineTime& TheMachineTime() {
  static MachineTime time(TheHostClock());
  return time;
}

const char* EnvValue(const char* name) {
  return std::getenv(name);
}

// Every QUICKSIFT_ variable the machine reads, and the two the sample batch
// files read (QUICKSIFT_LOG, QUICKSIFT_DOWNLOADS): any other is a typo that
// would otherwise leave a setting silently at its default.
constexpr const char* kAcceptedSettings =
    "QUICKSIFT_COM1..QUICKSIFT_COM8, QUICKSIFT_CONSOLE, QUICKSIFT_SCREEN_DUMP, "
    "QUICKSIFT_DRIVE_A..QUICKSIFT_DRIVE_Z, QUICKSIFT_VIDEO, QUICKSIFT_ROWS, QUICKSIFT_MACHINE, "
    "QUICKSIFT_LOG, QUICKSIFT_DOWNLOADS";

bool KnownSetting(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "QUICKSIFT_CONSOLE", "QUICKSIFT_SCREEN_DUMP", "QUICKSIFT_VIDEO",    "QUICKSIFT_ROWS",
      "QUICKSIFT_MACHINE", "QUICKSIFT_LOG",         "QUICKSIFT_DOWNLOADS"};
  if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) return true;
  auto suffix_after = [&](std::string_view prefix, std::string_view& rest) {
    if (name.substr(0, prefix.size()) != prefix) return false;
    rest = name.substr(prefix.size());
    return true;
  };
  std::string_view rest;
  if (suffix_after("QUICKSIFT_COM", rest))
    return rest.size() == 1 && rest[0] >= '1' && rest[0] <= '8';
  if (suffix_after("QUICKSIFT_DRIVE_", rest)) {
    return rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z';
  }
  return false;
}

bool CheckSettingNames(std::string& error) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, 10) != "QUICKSIFT_") continue;
    std::string_view name = text.substr(0, text.find('='));
    if (KnownSetting(name)) continue;
    error = std::string(name) + ": unknown setting (accepted: " + kAcceptedSettings + ")";
    return false;
  }
  return true;
}

// A UART at each COM address whose line is not "none", of the kind the
// line's options name, wired to that line.
bool InstallSerialPorts(const MachineOptions& options, std::string& error) {
  std::vector<SerialPortSetting> ports;
  bool ps2 = options.bios.model == bios::MachineModel::kPs2;
  for (std::size_t i = 0; i < options.lines.size(); ++i) {
    const std::string& spec = options.lines[i].spec;
    host::LineSpec parsed;
    if (!host::ParseLineSpec(spec, parsed, error)) return false;
    if (parsed.kind == host::LineKind::kNone) continue;  // no UART at that address
    SerialLine* line = MakeMachineLine(spec, error);
    if (line == nullptr) {
      error = "QUICKSIFT_COM" + std::to_string(i + 1) + "=" + spec + ": " + error;
      return false;
    }
    SerialPortSetting setting = StandardComPort(i, line, ps2);
    setting.kind = parsed.options.uart;
    if (parsed.options.pace) setting.pacing = LinePacing::kCharacterTime;
    ports.push_back(setting);
  }
  State().serial_devices = InstallSerialDevices(MachineClock(), ports);
  AddPeriodicService(ServiceMachineLines);
  InstallLineHooks();
  return true;
}

bool HangUpOnSignal(int signal_number) {
  (void)signal_number;
  return HangUpMachineLines();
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

void HandleEndingSignal() {
  int signo = host::TakePendingSignal();
  if (signo == 0) return;
  if (State().signal_handler != nullptr && State().signal_handler(signo)) return;
  Halt(128 + signo);
}

}  // namespace

bool ReadMachineOptions(MachineOptions& options, std::string& error) {
  options = MachineOptions{};
  if (!CheckSettingNames(error)) return false;
  if (const char* v = EnvValue("QUICKSIFT_VIDEO")) {
    std::string s = v;
    if (s == "vga")
      options.bios.video = bios::VideoAdapter::kVga;
    else if (s == "mcga")
      options.bios.video = bios::VideoAdapter::kMcga;
    else if (s == "ega")
      options.bios.video = bios::VideoAdapter::kEga;
    else if (s == "cga")
      options.bios.video = bios::VideoAdapter::kCga;
    else if (s == "mono")
      options.bios.video = bios::VideoAdapter::kMono;
    else {
      error = "QUICKSIFT_VIDEO=" + s + ": expected vga, mcga, ega, cga or mono";
      return false;
    }
  }
  if (const char* v = EnvValue("QUICKSIFT_ROWS")) {
    std::string s = v;
    bool digits = !s.empty() && s.size() <= 2 &&
                  std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    int rows = digits ? std::atoi(s.c_str()) : 0;
    if (rows < 25 || rows > 50) {
      error = "QUICKSIFT_ROWS=" + s + ": expected a number of screen rows from 25 to 50";
      return false;
    }
    options.bios.screen_rows = static_cast<uint8_t>(rows);
  }
  if (const char* v = EnvValue("QUICKSIFT_MACHINE")) {
    std::string s = v;
    if (s == "at")
      options.bios.model = bios::MachineModel::kAt;
    else if (s == "ps2")
      options.bios.model = bios::MachineModel::kPs2;
    else {
      error = "QUICKSIFT_MACHINE=" + s + ": expected at or ps2";
      return false;
    }
  }
  if (const char* v = EnvValue("QUICKSIFT_CONSOLE")) {
    std::string s = v;
    if (s == "auto")
      options.console.kind = ConsoleKind::kAuto;
    else if (s == "tty")
      options.console.kind = ConsoleKind::kTty;
    else if (s == "none")
      options.console.kind = ConsoleKind::kNone;
    else if (s.rfind("unix:", 0) == 0 && s.size() > 5) {
      options.console.kind = ConsoleKind::kUnix;
      options.console.path = s.substr(5);
    } else if (s.rfind("/", 0) == 0) {
      options.console.kind = ConsoleKind::kDevice;
      options.console.path = s;
    } else {
      error = "QUICKSIFT_CONSOLE=" + s +
              ": expected auto, tty, none, unix:PATH or a terminal device path";
      return false;
    }
  }
  if (const char* v = EnvValue("QUICKSIFT_SCREEN_DUMP")) {
    if (*v == '\0') {
      error = "QUICKSIFT_SCREEN_DUMP is empty: expected a file name";
      return false;
    }
    options.screen_dump_path = v;
  }
  for (int i = 0; i < 8; ++i) {
    std::string name = "QUICKSIFT_COM" + std::to_string(i + 1);
    if (const char* v = EnvValue(name.c_str())) {
      host::LineSpec parsed;
      std::string why;
      if (!host::ParseLineSpec(v, parsed, why)) {
        error = name + "=" + v + ": " + why +
                " (expected stdio, fd:N, tcp:HOST:PORT, tty:/dev/DEVICE or none, with options "
                "uart=8250b|16450|16550|16550a, pace, telnet after commas)";
        return false;
      }
      options.lines[static_cast<std::size_t>(i)].spec = v;
    }
  }
  // Not a machine setting: where the door's session log and the sample
  // sending batch file's log go. A directory that is not there would lose
  // both without a word.
  if (const char* v = EnvValue("QUICKSIFT_LOG")) {
    host::FileStatus status;
    if (*v == '\0' || host::StatPath(v, status) != host::FileError::kNone || !status.is_directory) {
      error = "QUICKSIFT_LOG=" + std::string(v) +
              ": expected an existing directory (for quicksift.log and sift-send.log)";
      return false;
    }
  }
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string name = std::string("QUICKSIFT_DRIVE_") + drive;
    if (const char* v = EnvValue(name.c_str()); v != nullptr && *v == '\0') {
      error = name + " is empty: expected the host directory of drive " + drive + ":";
      return false;
    }
  }
  return true;
}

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
  s.booted = true;
  // The console comes first: a setting it cannot honour must end the run
  // before a tcp line has taken its caller. Only the automatic choice may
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
  SetEndingSignalHandler(HangUpOnSignal);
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
  if (s.steps_to_clock_look == 0) {
    s.steps_to_clock_look = kStepsPerClockLook;
    LookAtClock();
  }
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

void SetEndingSignalHandler(EndingSignalHandler handler) {
  State().signal_handler = handler;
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
    std::fprintf(stderr, "quicksift: %s\n", error.c_str());
    return kBadSettingStatus;
  }
  host::InstallSignalHandlers();
  if (!Boot(options, &error)) {
    PowerOff();
    std::fprintf(stderr, "quicksift: %s\n", error.c_str());
    return kBadSettingStatus;
  }
  dos::SetCommandLine(argc, argv);
  int status = RunUntilHalt(program_main);
  if (status == -1) status = 0;
  PowerOff();
  return status;
}

}  // namespace pc
