#include "serial/port_procs.h"

#include <type_traits>

#include "pc/core/cpu.h"
#include "pc/runtime/heap.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/serial_registers.h"

uint16_t PortStatus = 0;
PortProcTable PortProcs;
std::array<ComPort*, kRegistrySize + 1> PortRegistry{};
const char* const ParityNames[5] = {"None", "Odd", "Even", "Mark", "Space"};

namespace {

pc::ExitProcedure g_saved_exit_proc = nullptr;

// A slot's procedure while no driver is installed: it takes the slot's
// arguments, says so in PortStatus and answers false or 0.
template <typename Proc>
struct NoDriver;
template <typename R, typename... Args>
struct NoDriver<R (*)(Args...)> {
  static R Run(Args...) {
    PortStatus = serial_codes::kNoDriver;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

template <typename Proc>
void SetDefault(Proc& slot) {
  slot = &NoDriver<Proc>::Run;
}

// Runs once when the program ends, however it ends: the earlier exit
// procedure goes back first, then every port still open is closed in
// registry order. Each close clears its own registry entry.
void ClosePortsAtExit() {
  pc::ExitProc = g_saved_exit_proc;
  for (int entry = 1; entry <= kRegistrySize; ++entry) {
    if (PortRegistry[entry] != nullptr) PortRegistry[entry]->CloseProc(PortRegistry[entry]);
  }
}

}  // namespace

bool NeverAbort() {
  return false;
}

void PortProcsStartUp() {
  PortProcTable& t = PortProcs;
  SetDefault(t.OpenPort);
  SetDefault(t.InitPort);
  SetDefault(t.ClosePort);
  SetDefault(t.SetLine);
  SetDefault(t.GetLine);
  SetDefault(t.SetModem);
  SetDefault(t.GetModem);
  SetDefault(t.GetChar);
  SetDefault(t.PeekChar);
  SetDefault(t.PutChar);
  SetDefault(t.StartTransmit);
  SetDefault(t.CharReady);
  SetDefault(t.TransmitReady);
  SetDefault(t.SendBreak);
  SetDefault(t.ActivatePort);
  SetDefault(t.DeactivatePort);
  SetDefault(t.SaveUartState);
  SetDefault(t.RestoreUartState);
  // Error reporting needs no driver, so it is never left empty.
  t.ReportError = &ReportError;
  SetDefault(t.GetLineStatus);
  SetDefault(t.GetModemStatus);
  SetDefault(t.SetHardwareFlow);
  SetDefault(t.HardwareFlowState);
  SetDefault(t.SetSoftwareFlow);
  SetDefault(t.SoftwareFlowState);
  SetDefault(t.SetFlowChars);
  SetDefault(t.BufferStatus);
  SetDefault(t.FlushBuffers);
  SetDefault(t.SetPortTableEntry);

  PortRegistry.fill(nullptr);
  PortStatus = 0;
  g_saved_exit_proc = pc::ExitProc;
  pc::ExitProc = &ClosePortsAtExit;
}

void ReportError(ComPort* port, uint16_t code) {
  PortStatus = code;
  if (port->ErrorHook != nullptr) port->ErrorHook(port->HookData, code);
  if (port->StripReported) PortStatus = PortStatus % serial_codes::kReported;
}

void SetDtr(ComPort* port, bool on) {
  PortProcs.SetModem(port, on, (port->ModemControl & pc::uart_reg::kMcrRts) != 0);
}

void SetRts(ComPort* port, bool on) {
  PortProcs.SetModem(port, (port->ModemControl & pc::uart_reg::kMcrDtr) != 0, on);
}

uint8_t ReadModemStatus(ComPort* port, uint8_t keep_mask) {
  // The interrupt handler rewrites ModemStatus, so each access is made with
  // interrupts off; the flag is put back as it was, not forced on.
  uint8_t status = 0;
  {
    pc::InterruptsOff off;
    port->ModemStatus = PortProcs.GetModemStatus(port);
    status = port->ModemStatus;
  }
  {
    pc::InterruptsOff off;
    port->ModemStatus = static_cast<uint8_t>(port->ModemStatus & keep_mask);
  }
  return status;
}

bool CarrierDetected(ComPort* port) {
  return (ReadModemStatus(port, 0xFF) & pc::uart_reg::kMsrDcd) != 0;
}

void ClearPortOptions(ComPort* port, uint16_t bits) {
  port->Options = static_cast<uint16_t>(port->Options & ~(bits & ~kOptionSecondPic));
}

bool AllocateChecked(void*& block, uint32_t size) {
  block = pc::HeapAllocate(size);
  return block != nullptr;
}

void FreeAndClear(void*& block, uint32_t size) {
  if (block == nullptr) return;
  pc::HeapFree(block, size);
  block = nullptr;
}
