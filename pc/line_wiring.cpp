/*
 * Keeps the machine's serial lines in one list and passes each UART's traffic to the host line
 * behind it. MakeMachineLine parses a setting and adds an entry; a tcp line is opened there, the
 * other kinds when DTR is first raised. The service, hang-up, closing and child-process functions
 * walk the same list and skip entries that have no host line. CloseMachineLines destroys the
 * entries, so pointers handed out by MakeMachineLine must not be used after it.
 */
#include "pc/line_wiring.h"

#include <vector>

#include "pc/host/child.h"
#include "pc/host/console.h"
#include "pc/host/line.h"
#include "pc/host/signals.h"

namespace pc {

// Flushing before a child runs, and at the end, waits at most this long for
// a caller who reads slowly.
constexpr uint64_t kChildFlushNanos = 5 * kNanosPerSecond;
constexpr uint64_t kCloseFlushNanos = 2 * kNanosPerSecond;

class MachineLine final : public SerialLine {
 public:
  explicit MachineLine(std::string spec, host::LineKind kind)
      : spec_(std::move(spec)), kind_(kind) {}

  bool OpenNow(std::string& error) {
    // Set before the attempt, so a failed open is not tried again each time DTR is raised; the
    // line then stays unconnected.
    opened_ = true;
    line_ = host::OpenLine(spec_, error);
    if (line_ == nullptr) return false;
    // The caller's terminal is not the sysop's screen.
    host::ReleaseConsoleTerminal(line_->InputFd());
    host::ReleaseConsoleTerminal(line_->OutputFd());
    line_->WatchWithPoller();
    // The program may set speed and frame before it raises DTR; what SetFormat kept is applied
    // now.
    if (have_format_) line_->SetFormat(divisor_, line_control_);
    if (kind_ != host::LineKind::kTty) {
      host::SetChildStdio(host::ChildStdio{line_->InputFd(), line_->OutputFd(), 2});
    }
    return true;
  }

  std::size_t Receive(uint8_t* bytes, std::size_t max) override {
    return line_ != nullptr ? line_->Receive(bytes, max) : 0;
  }
  std::size_t Transmit(const uint8_t* bytes, std::size_t count) override {
    // Nothing is connected before the port is opened: what is sent is lost.
    return line_ != nullptr ? line_->Transmit(bytes, count) : count;
  }
  uint8_t ModemInputs() override { return line_ != nullptr ? line_->ModemInputs() : 0; }
  void SetModemOutputs(bool dtr, bool rts) override {
    // Tests opened_ rather than line_, so a tcp line opened by MakeMachineLine is not opened
    // twice.
    if (!opened_ && dtr) {
      std::string error;
      if (!OpenNow(error) && !error.empty()) host::LogLine("quicksift: " + error);
    }
    if (line_ != nullptr) line_->SetModemOutputs(dtr, rts);
  }
  void SetFormat(uint32_t divisor, uint8_t line_control) override {
    have_format_ = true;
    divisor_ = divisor;
    line_control_ = line_control;
    if (line_ != nullptr) line_->SetFormat(divisor, line_control);
  }

  host::HostLine* Host() { return line_.get(); }

 private:
  std::string spec_;
  host::LineKind kind_;
  bool opened_ = false;
  std::unique_ptr<host::HostLine> line_;
  bool have_format_ = false;
  uint32_t divisor_ = 0;
  uint8_t line_control_ = 0;
};

namespace {

std::vector<std::unique_ptr<MachineLine>>& Lines() {
  static std::vector<std::unique_ptr<MachineLine>> lines;
  return lines;
}

void AroundChild(host::ChildPhase phase) {
  for (auto& line : Lines()) {
    host::HostLine* host_line = line->Host();
    if (host_line == nullptr) continue;
    if (phase == host::ChildPhase::kBefore) {
      host_line->FlushBlocking(kChildFlushNanos);
      host_line->SetBlocking(true);
    } else {
      host_line->SetBlocking(false);
    }
  }
}

}  // namespace

SerialLine* MakeMachineLine(const std::string& spec, std::string& error) {
  host::LineSpec parsed;
  if (!host::ParseLineSpec(spec, parsed, error)) return nullptr;
  if (parsed.kind == host::LineKind::kNone) return nullptr;
  auto line = std::make_unique<MachineLine>(spec, parsed.kind);
  // On failure the line is destroyed here and never reaches the list.
  if (parsed.kind == host::LineKind::kTcp && !line->OpenNow(error)) return nullptr;
  Lines().push_back(std::move(line));
  // The list holds pointers, not the lines themselves, so this address stays good when the vector
  // grows.
  return Lines().back().get();
}

void ServiceMachineLines() {
  for (auto& line : Lines()) {
    if (line->Host() != nullptr) line->Host()->Service();
  }
}

bool HangUpMachineLines() {
  bool any = false;
  for (auto& line : Lines()) {
    if (line->Host() == nullptr) continue;
    line->Host()->HangUp();
    // A true result makes HandleEndingSignal leave the program running to end itself, instead of
    // halting it at once.
    any = true;
  }
  return any;
}

void CloseMachineLines() {
  for (auto& line : Lines()) {
    if (line->Host() == nullptr) continue;
    line->Host()->FlushBlocking(kCloseFlushNanos);
    line->Host()->Close();
  }
  Lines().clear();
}

void InstallLineHooks() {
  static bool installed = false;
  // The hooks stay installed after CloseMachineLines; with the list empty, AroundChild does
  // nothing.
  if (installed) return;
  installed = true;
  host::AddChildHook(AroundChild);
  host::SetFatalSignalHook(host::RestoreLineTerminalsFromSignal);
}

}  // namespace pc
