#include "pc/serial/line_wiring.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/scheduler.h"
#include "pc/host/console/console.h"
#include "pc/host/held_log.h"
#include "pc/host/line/child.h"
#include "pc/host/line/line.h"
#include "pc/host/line/line_backend.h"
#include "pc/host/line/line_descriptors.h"
#include "pc/host/signals.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/serial_devices.h"
#include "pc/serial/serial_registers.h"

namespace pc {

// Flushing before a child runs, and at the end, waits at most this long for
// a caller who reads slowly.
constexpr uint64_t kChildFlushNanos = 5 * kNanosPerSecond;
constexpr uint64_t kCloseFlushNanos = 2 * kNanosPerSecond;
// Output after at least this long without any is written at once (see
// Transmit).
constexpr uint64_t kQuietNanos = 1'000'000;

// The host's modem inputs are the UART's MSR bits, handed over as they are.
static_assert(host::kLineCts == kLineCts && host::kLineDsr == kLineDsr &&
              host::kLineRi == kLineRi && host::kLineDcd == kLineDcd);

host::LineFormat LineFormatFor(uint32_t divisor, uint8_t line_control) {
  using namespace uart_reg;
  using Parity = host::LineFormat::Parity;
  host::LineFormat format;
  format.bits_per_second = kBaudAtDivisorOne / (divisor == 0 ? 65536u : divisor);
  format.data_bits = static_cast<uint8_t>(5 + (line_control & kLcrWordLengthBits));
  format.two_stop_bits = (line_control & kLcrTwoStopBits) != 0;
  if ((line_control & kLcrParityEnable) != 0) {
    const bool even = (line_control & kLcrEvenParity) != 0;
    const bool stick = (line_control & kLcrStickParity) != 0;
    format.parity =
        stick ? (even ? Parity::kSpace : Parity::kMark) : (even ? Parity::kEven : Parity::kOdd);
  }
  format.send_break = (line_control & kLcrBreak) != 0;
  format.character_nanos = CharacterNanosFor(divisor, line_control);
  return format;
}

class MachineLine final : public SerialLine {
 public:
  MachineLine(const LineSetting& setting, std::size_t com_index)
      : setting_(setting), backend_(setting.endpoint.Backend()), com_index_(com_index) {}
  MachineLine(const MachineLine&) = delete;
  MachineLine& operator=(const MachineLine&) = delete;

  // What the line's kind can know before it is opened (see
  // host::LineBackend::check_at_boot); what the check takes stays here for
  // OpenNow.
  bool CheckAtBoot(std::string& error) {
    return backend_.check_at_boot == nullptr ||
           backend_.check_at_boot(setting_.endpoint, prepared_, error);
  }
  // The check held nothing for the open (it only looked).
  bool CheckTookNothing() const { return prepared_ == nullptr; }

  bool OpenNow(std::string& error) {
    opened_ = true;
    host::LineOpenFailure failure;
    line_ = backend_.open(setting_.endpoint, prepared_.get(), setting_.options, failure);
    prepared_.reset();
    stopped_by_signal_ = failure.stopped_by_signal;
    error = failure.error;
    if (line_ == nullptr) return false;
    // The caller's terminal is not the sysop's screen.
    host::ReleaseConsoleTerminal(line_->InputFd());
    host::ReleaseConsoleTerminal(line_->OutputFd());
    line_->WatchWithPoller();
    if (have_format_) line_->SetFormat(LineFormatFor(divisor_, line_control_));
    host::SetChildLine(line_.get(), backend_.hand_to_child);
    return true;
  }

  std::size_t Receive(uint8_t* bytes, std::size_t max) override {
    return line_ != nullptr ? line_->Receive(bytes, max) : 0;
  }
  std::size_t Transmit(const uint8_t* bytes, std::size_t count) override {
    // Nothing is connected before the port is opened: what is sent is lost.
    if (line_ == nullptr) return count;
    // The first output after a quiet spell (the banner, a prompt, a key's
    // echo) goes out at the machine's next look instead of with the regular
    // service up to a millisecond later; a stream keeps to the regular
    // service, one write a millisecond. A paced UART hands its characters
    // over in its own service, which the host's writes follow: a wake-up
    // there would cost a write a character while the machine catches up
    // with a batch of them.
    // A caller's echo is not a quiet spell's first output: input comes a
    // receiver's FIFO load at a time, and the echo of each load leaves with
    // the write before the machine's next wait, not in a write of its own.
    if (!setting_.options.pace) {
      const uint64_t now = MachineClock().MonotonicNanos();
      if (now - last_transmit_nanos_ >= quiet_nanos_) WakeAt(now);
      last_transmit_nanos_ = now;
    }
    return line_->Transmit(bytes, count);
  }
  uint8_t ModemInputs() override { return line_ != nullptr ? line_->ModemInputs() : 0; }
  void SetModemOutputs(bool dtr, bool rts) override {
    const bool opening = !opened_ && dtr;
    if (opening) {
      // The line passed its checks at boot, so this is rare (a terminal that
      // refuses raw mode); but a program that went on would scan the board
      // and move the caller's pointers with nobody to send the mail to. It
      // ends as a bad setting does, before anything reached the caller.
      std::string error;
      if (!OpenNow(error)) {
        // A signal that stopped the wait for a tcp caller ends the run as
        // any ending signal does; the port then has no line.
        if (stopped_by_signal_) {
          TakeEndingSignal();
          return;
        }
        host::LogLine("quicksift: " + std::string(error.empty() ? "the line did not open" : error));
        Halt(kBadSettingStatus);
      }
    }
    if (line_ == nullptr) return;
    line_->SetModemOutputs(dtr, rts);
    // A line that asks the caller's terminal what it speaks asks now, with
    // its modem lines up and before the program's first byte.
    if (opening) line_->ProbeTerminal();
  }
  void SetFormat(uint32_t divisor, uint8_t line_control) override {
    have_format_ = true;
    divisor_ = divisor;
    quiet_nanos_ = std::max(kQuietNanos, 2 * host::kSavedUpInputCharacters *
                                             LineFormatFor(divisor, line_control).character_nanos);
    line_control_ = line_control;
    if (line_ != nullptr) line_->SetFormat(LineFormatFor(divisor, line_control));
  }

  host::HostLine* Host() { return line_.get(); }
  std::size_t ComIndex() const { return com_index_; }

 private:
  LineSetting setting_;
  const host::LineBackend& backend_;
  std::size_t com_index_;
  // What the check at boot took (a tty device, a bound tcp address), until
  // OpenNow hands it to the backend's open.
  std::unique_ptr<host::PreparedLine> prepared_;
  bool stopped_by_signal_ = false;
  bool opened_ = false;
  std::unique_ptr<host::HostLine> line_;
  bool have_format_ = false;
  uint32_t divisor_ = 0;
  uint8_t line_control_ = 0;
  uint64_t last_transmit_nanos_ = 0;
  // Output after this long without any is written at once: longer than
  // two of the line's input loads apart.
  uint64_t quiet_nanos_ = kQuietNanos;
};

namespace {

struct WiringState {
  std::vector<std::unique_ptr<MachineLine>> lines;
  std::unique_ptr<SerialDevices> devices;
  // The settings of the last installation, for the sysop's notes.
  std::vector<LineSetting> settings;
  bool ps2 = false;
};

WiringState& Wiring() {
  static WiringState state;
  return state;
}

std::vector<std::unique_ptr<MachineLine>>& Lines() {
  return Wiring().lines;
}

void AroundChild(host::ChildPhase phase) {
  if (phase != host::ChildPhase::kBefore) return;
  // The chips' last characters first, then each line's own buffer: what the
  // program sent is on its way to the caller before the child says a word.
  FinishInstalledTransmitters();
  for (auto& line : Lines()) {
    host::HostLine* host_line = line->Host();
    if (host_line != nullptr) host_line->FlushBlocking(kChildFlushNanos);
  }
}

// The line for a COM port's setting, kept until CloseMachineLines;
// nullptr for "none" (error empty) or on failure (error says why): an
// inherited descriptor that is not open, a tty device that does not open,
// a tcp address that cannot be bound. `check` false: the same setting's
// check already passed, and only looked.
MachineLine* MakeMachineLine(const LineSetting& setting, std::size_t com_index, bool check,
                             std::string& error) {
  error.clear();
  if (!setting.endpoint.HasLine()) return nullptr;
  auto line = std::make_unique<MachineLine>(setting, com_index);
  if (check && !line->CheckAtBoot(error)) return nullptr;
  Lines().push_back(std::move(line));
  return Lines().back().get();
}

// Services every open line (the machine's periodic service).
void ServiceMachineLines() {
  for (auto& line : Lines()) {
    if (line->Host() != nullptr) line->Host()->Service();
  }
}

void InstallLineHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  host::AddChildHook(AroundChild);
  host::SetFatalSignalHook(host::RestoreLineTerminalsFromSignal);
}

// Output still pending goes out (briefly waited for), then terminals and
// descriptor flags are given back and the lines are gone.
void CloseMachineLines() {
  for (auto& line : Lines()) {
    if (line->Host() == nullptr) continue;
    line->Host()->FlushBlocking(kCloseFlushNanos);
    line->Host()->Close();
  }
  Lines().clear();
  host::SetChildLine(nullptr);
}

}  // namespace

bool InstallSerialPorts(std::span<const LineSetting> lines, bool ps2, std::string& error) {
  WiringState& wiring = Wiring();
  wiring.settings.assign(lines.begin(), lines.end());
  wiring.ps2 = ps2;
  std::vector<SerialPortSetting> ports;
  // Settings whose check only looked (descriptors that are open): every
  // port left at its default is stdio, and the same look again would see
  // the same descriptors.
  std::vector<std::string_view> looked_at;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineSetting& line_setting = lines[i];
    if (!line_setting.endpoint.HasLine()) continue;  // no UART at that address
    const bool seen =
        std::find(looked_at.begin(), looked_at.end(), line_setting.text) != looked_at.end();
    MachineLine* line = MakeMachineLine(line_setting, i, !seen, error);
    if (line == nullptr) {
      error = "QUICKSIFT_COM" + std::to_string(i + 1) + "=" + line_setting.text + ": " + error;
      return false;
    }
    if (!seen && line->CheckTookNothing()) looked_at.push_back(line_setting.text);
    SerialPortSetting setting = StandardComPort(i, line, ps2);
    setting.kind = line_setting.uart;
    if (line_setting.options.pace) setting.pacing = LinePacing::kCharacterTime;
    ports.push_back(setting);
  }
  wiring.devices = InstallSerialDevices(MachineClock(), ports);
  AddPeriodicService(ServiceMachineLines);
  InstallLineHooks();
  return true;
}

void RemoveSerialPorts() {
  WiringState& wiring = Wiring();
  if (wiring.devices != nullptr) {
    FinishInstalledTransmitters();
    UninstallSerialDevices(*wiring.devices);
    wiring.devices.reset();
  }
  CloseMachineLines();
}

const LineSetting& InstalledLineSetting(std::size_t com_index) {
  static const LineSetting none = NoLine();
  const WiringState& wiring = Wiring();
  return com_index < wiring.settings.size() ? wiring.settings[com_index] : none;
}

bool InstalledOnPs2() {
  return Wiring().ps2;
}

const host::HostLine* OpenedComLine(std::size_t com_index) {
  for (const auto& line : Lines()) {
    if (line->ComIndex() == com_index) return line->Host();
  }
  return nullptr;
}

bool HangUpMachineLines() {
  bool any = false;
  for (auto& line : Lines()) {
    if (line->Host() == nullptr) continue;
    line->Host()->HangUp();
    any = true;
  }
  return any;
}

}  // namespace pc
