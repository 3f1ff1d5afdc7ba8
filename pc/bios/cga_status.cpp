#include "pc/bios/cga_status.h"

#include <cstdint>

#include "pc/bios/bios_video.h"
#include "pc/core/clock.h"
#include "pc/core/memory.h"
#include "pc/core/ports.h"
#include "pc/core/scheduler.h"

namespace pc {
namespace {

class StatusRegister final : public PortDevice {
 public:
  uint8_t ReadPort(uint16_t /*port*/) override {
    uint64_t now_nanos = MachineClock().MonotonicNanos();
    // The reads' own time is added to the clock's: without it a poll loop
    // under a clock that stands still would never see the bits move.
    ++reads_;
    uint64_t beam_nanos = now_nanos + reads_ * kStatusReadNanos;
    uint8_t status = CgaStatusAt(beam_nanos);
    // Bit 0 changes every few dozen reads, so a retrace wait never looks
    // like an idle program.
    NotePoll(status != last_status_);
    last_status_ = status;
    return status;
  }
  void WritePort(uint16_t /*port*/, uint8_t /*value*/) override {}

  void Reset() {
    reads_ = 0;
    last_status_ = 0;
  }

 private:
  uint64_t reads_ = 0;
  uint8_t last_status_ = 0;
};

StatusRegister g_status_register;

}  // namespace

uint8_t CgaStatusAt(uint64_t beam_nanos) {
  uint8_t status = 0;
  if (beam_nanos % kFrameNanos >= kFrameNanos - kVerticalRetraceNanos) {
    status |= kStatusVerticalRetrace | kStatusDisplayOff;
  }
  if (beam_nanos % kLineNanos >= kLineDisplayNanos) status |= kStatusDisplayOff;
  return status;
}

void InstallCgaStatus() {
  g_status_register.Reset();
  bool mono = ReadByte(bios::kVideoModeAddress) == 7;
  AttachPorts(mono ? kMonoStatusPort : kCgaStatusPort, 1, &g_status_register);
}

}  // namespace pc
