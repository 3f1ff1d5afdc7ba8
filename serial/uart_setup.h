// Claiming, opening and releasing a PC serial port: the table of standard
// port addresses, opening (rings, registry entry, interrupt slot, vector,
// 8259 mask), saving and restoring the UART's registers, and closing.
// Finding the UART is uart_detect's, its line settings and modem-control
// lines uart_line's, the data path uart_interrupt's.
#pragma once

#include <array>
#include <cstdint>

#include "pc/serial/serial_registers.h"
#include "serial/port_procs.h"

// The interrupts an open port runs with: received data, line status and
// modem status, and the transmitter's while bytes wait to be sent.
inline constexpr uint8_t kIerDefault =
    pc::uart_reg::kIerReceivedData | pc::uart_reg::kIerLineStatus | pc::uart_reg::kIerModemStatus;
inline constexpr uint8_t kIerWithTx = kIerDefault | pc::uart_reg::kIerThre;

struct ComPortEntry {
  uint16_t Base = 0;
  uint8_t Irq = 0;
  uint8_t Vector = 0;
};

inline constexpr int kComPorts = 8;
inline constexpr int kIsrSlots = 4;

// --- Module state ---
extern std::array<ComPortEntry, kComPorts> ComPortTable;
// 0 always the PS/2 addresses for COM3/COM4, 1 always the standard ones,
// 2 PS/2 ones on a PS/2 machine; other values leave the table alone.
extern uint8_t Com34AddressMode;
// Entries 1..4: the interrupt slot is taken by an open port.
extern std::array<bool, kIsrSlots + 1> IsrSlotInUse;

// Fills all 29 slots with this driver, resets the port table and frees the
// four interrupt slots.
void UartDriverStartUp();

void InitPort(ComPort*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size);
void OpenPort(ComPort*& port, uint8_t com_index, int32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options);
void ClosePort(ComPort*& port);
void ActivatePort(ComPort* port, bool hook_vector);
void DeactivatePort(ComPort* port, bool restore_vector);
void SaveUartState(ComPort* port, UartState& state);
void RestoreUartState(ComPort* port, const UartState& state);
void SetPortTableEntry(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);
