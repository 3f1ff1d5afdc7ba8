// Software interrupts (INT n) with a register block, as Intr() in the
// language's run-time: the BIOS and DOS install their service routines when
// the machine boots, and each INT is one machine step, then the routine.
#pragma once

#include <cstdint>

namespace pc {

// The services the program calls: BIOS video (10h), system services (15h),
// keyboard (16h), DOS vectors (21h functions 25h and 35h).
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

// No service installed, as on a machine that has just booted.
void ResetSoftwareInterrupts();

}  // namespace pc
