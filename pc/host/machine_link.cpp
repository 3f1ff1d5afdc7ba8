/*
 * Holds the function pointers the machine registers and passes the host's requests on through
 * them. Each asking function tests its own pointer and falls back when it is null, so the host can
 * ask before a machine has booted. Registering again replaces the earlier pointer, and null
 * restores the fallback.
 */
#include "pc/host/machine_link.h"

#include "pc/host/host_clock.h"

namespace pc::host {
namespace {

struct MachineLink {
  uint64_t (*monotonic_nanos)() = nullptr;
  void (*wake_at)(uint64_t monotonic_nanos) = nullptr;
  void (*type_key)(uint16_t scan_and_char) = nullptr;
  bool (*read_screen)(ScreenView& view) = nullptr;
  uint64_t (*status_version)() = nullptr;
  std::string (*status_line)() = nullptr;
};

// Constant-initialised, so a registration made during another file's static initialisation is not
// overwritten.
constinit MachineLink g_link;

}  // namespace

void SetMachineTime(uint64_t (*monotonic_nanos)()) {
  g_link.monotonic_nanos = monotonic_nanos;
}

void SetMachineWake(void (*wake_at)(uint64_t monotonic_nanos)) {
  g_link.wake_at = wake_at;
}

void SetMachineKeyboard(void (*type_key)(uint16_t scan_and_char)) {
  g_link.type_key = type_key;
}

void SetMachineScreen(bool (*read_screen)(ScreenView& view)) {
  g_link.read_screen = read_screen;
}

void SetMachineStatus(uint64_t (*status_version)(), std::string (*status_line)()) {
  g_link.status_version = status_version;
  g_link.status_line = status_line;
}

uint64_t MachineNanos() {
  return g_link.monotonic_nanos != nullptr ? g_link.monotonic_nanos() : HostMonotonicNanos();
}

void WakeMachineAt(uint64_t monotonic_nanos) {
  if (g_link.wake_at != nullptr) g_link.wake_at(monotonic_nanos);
}

void TypeKey(uint16_t scan_and_char) {
  if (g_link.type_key != nullptr) g_link.type_key(scan_and_char);
}

bool ReadMachineScreen(ScreenView& view) {
  // Cleared first, so with no screen registered the caller's view holds no cells from an earlier
  // read.
  view = ScreenView{};
  return g_link.read_screen != nullptr && g_link.read_screen(view);
}

uint64_t MachineStatusVersion() {
  return g_link.status_version != nullptr ? g_link.status_version() : 0;
}

std::string MachineStatusLine() {
  return g_link.status_line != nullptr ? g_link.status_line() : std::string();
}

}  // namespace pc::host
