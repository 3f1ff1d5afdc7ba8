#include "packer/program_driver.h"

#include <string_view>

#include "pc/cpu.h"

namespace {
// Until the door's output layer is in, the banner goes through the BIOS.
void BiosWrite(std::string_view text) {
  for (char c : text) {
    pc::Registers r;
    r.set_ah(0x0E);
    r.set_al(static_cast<uint8_t>(c));
    pc::Intr(0x10, r);
  }
}
}  // namespace

void ProgramMain() {
  BiosWrite("\r\nQuickSift 1.0  -  ASCII offline mail door\r\n");
}
