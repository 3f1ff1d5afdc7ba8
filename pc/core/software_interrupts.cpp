/*
 * An 8-bit number indexes a table of 256 routines, so no lookup needs a range check.
 */
#include "pc/core/software_interrupts.h"

#include <array>

#include "pc/core/scheduler.h"

namespace pc {
namespace {

constinit std::array<ServiceRoutine, 256> g_services{};

}  // namespace

void InstallService(uint8_t number, ServiceRoutine routine) {
  g_services[number] = routine;
}

void Intr(uint8_t number, Registers& regs) {
  // Hardware interrupts that can be delivered are taken before the routine runs.
  Step();
  ServiceRoutine routine = g_services[number];
  if (routine != nullptr) routine(regs);
}

void ResetSoftwareInterrupts() {
  g_services.fill(nullptr);
}

}  // namespace pc
