// The keyboard BIOS (INT 16h): the type-ahead buffer in the data area,
// fed by the console's key decoder.
#pragma once

#include <cstdint>

namespace pc::bios {

// A key as the BIOS stores it: scan code in the high byte, character in the
// low byte (0 for an extended key).
void PushKey(uint16_t scan_and_char);
// Whether a key is in the buffer, without a machine step (for tests).
bool KeyWaiting();
void InstallKeyboardServices();

}  // namespace pc::bios
