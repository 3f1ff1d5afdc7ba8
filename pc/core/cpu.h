// What the program sees of the processor: the interrupt flag, the interrupt
// vector table, handlers of its own placed at far addresses, and the
// delivery of hardware interrupts. Software interrupts (INT n) are in
// software_interrupts.h.
//
// Hardware interrupts are taken only at a machine step with the flag on
// (see scheduler.h). A handler runs with the flag off; returning from it
// restores the flag as IRET does.
#pragma once

#include <cstdint>

#include "pc/core/memory.h"

namespace pc {

// --- The interrupt flag (CLI / STI / PUSHF-POPF) ---
// The flag itself; inline, since every machine step and every port access
// of the serial driver asks for it.
namespace detail {
extern bool g_interrupt_flag;
}
inline bool InterruptsEnabled() {
  return detail::g_interrupt_flag;
}
// CLI and STI as they are; the program uses the saved forms below, tests
// these.
inline void DisableInterrupts() {
  detail::g_interrupt_flag = false;
}
inline void EnableInterrupts() {
  detail::g_interrupt_flag = true;
}
// PUSHF; CLI. The result goes back with RestoreInterrupts (POPF).
inline bool SaveAndDisableInterrupts() {
  bool saved = detail::g_interrupt_flag;
  detail::g_interrupt_flag = false;
  return saved;
}
inline void RestoreInterrupts(bool saved_flag) {
  detail::g_interrupt_flag = saved_flag;
}

// Scoped "with interrupts disabled": saves the flag, disables, restores the
// saved flag at the end of the scope (interrupts are not forced on).
class InterruptsOff {
 public:
  InterruptsOff() : saved_(SaveAndDisableInterrupts()) {}
  ~InterruptsOff() { RestoreInterrupts(saved_); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool saved_;
};

// --- The vector table at 0000:0000 (four bytes per vector: offset, segment) ---
FarPtr ReadVector(uint8_t number);
void WriteVector(uint8_t number, FarPtr handler);

// A program interrupt handler. It is given a far address in the program's
// code segment by RegisterHandler; that address is what goes into the vector
// table, and a hardware interrupt through a vector holding it calls fn.
using InterruptHandler = void (*)();
inline constexpr uint16_t kProgramCodeSegment = 0x1000;
inline constexpr uint16_t kBiosCodeSegment = 0xF000;
FarPtr RegisterHandler(InterruptHandler fn, uint16_t code_segment = kProgramCodeSegment);
// The handler registered at address p, or nullptr (BIOS or unknown code).
InterruptHandler HandlerAt(FarPtr p);

// --- Hardware interrupt delivery (the PIC pair plugs in here) ---
class InterruptController {
 public:
  virtual ~InterruptController() = default;
  // True when an unmasked request is waiting to be acknowledged.
  virtual bool InterruptPending() = 0;
  // INTA: the vector number of the request taken (sets its in-service bit).
  virtual uint8_t AcknowledgeInterrupt() = 0;
};
void ConnectInterruptController(InterruptController* controller);

// Whether the interrupt controller holds a request the processor would take.
bool InterruptWaiting();
// Takes every pending hardware interrupt while the flag is on; called by the
// machine step. Each one runs its vector's handler with the flag off.
void DeliverInterrupts();

// Fresh processor state: flag on, vector table zero, handlers cleared.
void ResetCpu();

}  // namespace pc
