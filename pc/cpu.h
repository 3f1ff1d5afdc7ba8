// What the program sees of the processor: the interrupt flag, the interrupt
// vector table, software interrupts with a register block, and handlers of
// its own placed at far addresses.
//
// Hardware interrupts are taken only at a machine step with the flag on
// (see machine.h). A handler runs with the flag off; returning from it
// restores the flag as IRET does.
#pragma once

#include <cstdint>

#include "pc/memory.h"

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

// --- Software interrupts (INT n) with a register block, as Intr() in the
// language's run-time: BIOS video (10h), system services (15h), keyboard
// (16h), DOS vectors (21h functions 25h and 35h).
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  bool carry = false;
  bool zero = false;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
};

// A service routine behind a software interrupt number (the BIOS and DOS
// install theirs when the machine boots).
using ServiceRoutine = void (*)(Registers& regs);
void InstallService(uint8_t number, ServiceRoutine routine);

// INT number: runs the service installed for it; an interrupt nobody serves
// returns with the registers unchanged. Each call is one machine step.
void Intr(uint8_t number, Registers& regs);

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

// Fresh processor state: flag on, vector table zero, handlers and services cleared.
void ResetCpu();

}  // namespace pc
