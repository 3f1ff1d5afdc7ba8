#include "serial/uart_detect.h"

#include "pc/bios/bios.h"
#include "pc/core/memory.h"
#include "pc/core/software_interrupts.h"
#include "pc/serial/serial_registers.h"
#include "serial/uart_io.h"

const char* const UartTypeNames[5] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};

namespace {

using namespace pc::uart_reg;
using uart_io::InAt;
using uart_io::OutAt;

constexpr uint8_t kScratchPattern = 0xF0;

}  // namespace

bool UartPresent(uint16_t base) {
  // Bits that no 8250-family UART ever sets: an open bus reads FFh here.
  if ((InAt(base, kIer) & kIerReservedBits) != 0) return false;
  if ((InAt(base, kIir) & kIirReservedBits) != 0) return false;
  if ((InAt(base, kMcr) & kMcrReservedBits) != 0) return false;
  uint8_t saved_ier = InAt(base, kIer);
  OutAt(base, kIer, 0);
  uint8_t read_back = InAt(base, kIer);
  OutAt(base, kIer, saved_ier);
  return read_back == 0;
}

UartType DetectUart(uint16_t base, bool full_check) {
  if (full_check && !UartPresent(base)) return UartType::kNone;
  // The 8250B has no scratch register.
  uint8_t saved_scratch = InAt(base, kScr);
  OutAt(base, kScr, kScratchPattern);
  if (InAt(base, kScr) != kScratchPattern) return UartType::k8250B;
  OutAt(base, kScr, saved_scratch);

  // Turning the FIFO on shows in IIR bits 7-6 what kind of FIFO there is. A
  // FIFO that was off is switched off again, so detection leaves it as found.
  uint8_t before = InAt(base, kIir);
  OutAt(base, kFcr, kFcrEnable | kFcrTrigger14);
  uint8_t after = InAt(base, kIir);
  if ((before & kIirFifoBits) != kIirFifo16550A) {
    OutAt(base, kFcr, kFcrEnable);
    OutAt(base, kFcr, 0x00);
  }
  switch (after >> 6) {
    case 2:
      return UartType::k16550;
    case 3:
      return UartType::k16550A;
    default:
      // 00b, and 01b which no UART of the family reports: no usable FIFO.
      return UartType::k16450;
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
  OutAt(base, kFcr, kFcrEnable);
  if (!enable) {
    OutAt(base, kFcr, 0x00);
    return;
  }
  uint8_t fcr = kFcrEnable | kFcrTrigger14;
  if (level < 4) {
    fcr = kFcrEnable | kFcrTrigger1;
  } else if (level < 8) {
    fcr = kFcrEnable | kFcrTrigger4;
  } else if (level < 14) {
    fcr = kFcrEnable | kFcrTrigger8;
  }
  OutAt(base, kFcr, fcr);
}

bool IsPs2Machine() {
  if (pc::ReadByte(pc::bios::kModelByteAddress) > 0xFC) return false;
  pc::Registers regs;
  regs.ax = 0xC000;
  regs.es = 0;
  regs.bx = 0;
  pc::Intr(0x15, regs);
  if (regs.carry || (regs.es == 0 && regs.bx == 0)) return false;
  uint8_t model = pc::ReadByte({regs.es, static_cast<uint16_t>(regs.bx + 2)});
  uint8_t submodel = pc::ReadByte({regs.es, static_cast<uint16_t>(regs.bx + 3)});
  if ((submodel & 0x80) != 0) return false;
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}
