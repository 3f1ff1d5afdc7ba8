// Finding a PC serial port's UART: the presence test, the type (the
// scratch register and the FIFO tell them apart), the FIFO's trigger level,
// and whether the machine is a PS/2 (whose COM3 and COM4 sit elsewhere).
#pragma once

#include <cstdint>

// What DetectUart finds at an address; UartTypeNames[type] names it.
enum class UartType : uint8_t { kNone = 0, k8250B = 1, k16450 = 2, k16550 = 3, k16550A = 4 };
extern const char* const UartTypeNames[5];

bool UartPresent(uint16_t base);
UartType DetectUart(uint16_t base, bool full_check);
void SetFifo(uint16_t base, bool enable, uint8_t level);
bool IsPs2Machine();
