// The BIOS data area, the timer tick count, the ROM model byte and the
// system-configuration service, and the BIOS's own handlers for hardware
// interrupts that no program has taken over.
#include "pc/bios/bios.h"

#include <algorithm>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/ports.h"
#include "pc/core/scheduler.h"
#include "pc/core/software_interrupts.h"

namespace pc::bios {
namespace {

// Where a PS/2 BIOS keeps its configuration table (INT 15h C0h).
constexpr FarPtr kConfigTableAddress{0xF000, 0xE6F5};
constexpr uint8_t kModelAt = 0xFC;
constexpr uint8_t kModelPs2 = 0xFC;
constexpr uint8_t kSubmodelPs2Model50 = 0x04;

struct BiosState {
  MachineModel model = MachineModel::kAt;
  uint32_t last_ticks = 0;
  uint32_t last_read = 0;  // for telling a changed count from an idle poll
  // The machine's monotonic times between which the count stays last_ticks,
  // so that keeping it up costs a comparison until the next tick is due.
  uint64_t count_from_nanos = 0;
  uint64_t count_until_nanos = 0;
};

BiosState& State() {
  static BiosState state;
  return state;
}

void SystemServices(Registers& regs) {
  if (regs.ah() != 0xC0) {
    regs.carry = true;
    regs.set_ah(0x86);  // function not supported
    return;
  }
  if (State().model != MachineModel::kPs2) {
    // An AT BIOS of the first generation does not know the function.
    regs.carry = true;
    regs.set_ah(0x86);
    return;
  }
  regs.carry = false;
  regs.set_ah(0);
  regs.es = kConfigTableAddress.segment;
  regs.bx = kConfigTableAddress.offset;
}

// The BIOS acknowledges an interrupt it has no use for, so an unclaimed
// IRQ cannot block the ones of lower priority.
void UnclaimedMasterIrq() {
  OutPort(0x20, 0x20);
}
void UnclaimedSlaveIrq() {
  OutPort(0xA0, 0x20);
  OutPort(0x20, 0x20);
}
// The timer's count is kept up by the machine itself; its IRQ only needs
// the end of interrupt.
void TimerIrq() {
  OutPort(0x20, 0x20);
}

void WriteConfigTable(MachineModel model) {
  const uint8_t ps2_table[] = {0x08, 0x00, kModelPs2, kSubmodelPs2Model50, 0x00, 0x70, 0x00,
                               0x00, 0x00, 0x00};
  for (uint16_t i = 0; i < sizeof ps2_table; ++i) {
    WriteByte(
        FarPtr{kConfigTableAddress.segment, static_cast<uint16_t>(kConfigTableAddress.offset + i)},
        model == MachineModel::kPs2 ? ps2_table[i] : 0);
  }
}

}  // namespace

void InstallBios(const BiosOptions& options) {
  State() = BiosState{};
  State().model = options.model;
  WriteByte(kModelByteAddress, options.model == MachineModel::kPs2 ? kModelPs2 : kModelAt);
  WriteConfigTable(options.model);
  InstallService(0x15, SystemServices);

  WriteVector(0x08, RegisterHandler(TimerIrq, kBiosCodeSegment));
  for (uint8_t v = 0x09; v <= 0x0F; ++v) {
    WriteVector(v, RegisterHandler(UnclaimedMasterIrq, kBiosCodeSegment));
  }
  for (uint8_t v = 0x70; v <= 0x77; ++v) {
    WriteVector(v, RegisterHandler(UnclaimedSlaveIrq, kBiosCodeSegment));
  }
  WriteDword(kTickCountAddress, 0);
  WriteByte(kMidnightFlagAddress, 0);
  UpdateTickCount();
  SetTickService(&UpdateTickCount);
}

void UpdateTickCount() {
  Clock& clock = MachineClock();
  const uint64_t now = clock.MonotonicNanos();
  BiosState& s = State();
  if (now >= s.count_from_nanos && now < s.count_until_nanos) return;
  const uint64_t since_midnight = clock.NanosSinceMidnight();
  const uint32_t ticks = TicksAt(since_midnight);
  // The count restarts at midnight, whatever the last tick's length.
  const uint64_t tick_end =
      ticks + 1 < kTicksPerDay ? std::min(NanosAtTick(ticks + 1), kNanosPerDay) : kNanosPerDay;
  const uint64_t into_tick = since_midnight - NanosAtTick(ticks);
  s.count_from_nanos = now >= into_tick ? now - into_tick : 0;
  s.count_until_nanos = now + (tick_end - since_midnight);
  if (ticks == s.last_ticks) return;
  if (ticks < s.last_ticks) WriteByte(kMidnightFlagAddress, 1);
  s.last_ticks = ticks;
  WriteDword(kTickCountAddress, ticks);
}

uint32_t ReadTickCount() {
  Step();
  if (InterruptsEnabled()) UpdateTickCount();
  uint32_t ticks = ReadDword(kTickCountAddress);
  NotePoll(ticks != State().last_read);
  State().last_read = ticks;
  return ticks;
}

}  // namespace pc::bios
