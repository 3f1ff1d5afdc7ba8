// Finding, claiming, configuring and releasing a PC serial port: the table of
// standard port addresses, the UART presence test and type detection,
// opening (rings, registry entry, interrupt slot, vector, 8259 mask), the
// line settings, the modem-control lines, saving and restoring the UART's
// registers, and closing. The data path is in uart_interrupt.
#pragma once

#include <array>
#include <cstdint>

#include "serial/port_procs.h"

// UART register offsets from the base address (8250/16550 names).
namespace uart_reg {
inline constexpr uint16_t kRbr = 0;  // read; THR on write; DLL while LCR bit 7 is set
inline constexpr uint16_t kThr = 0;
inline constexpr uint16_t kDll = 0;
inline constexpr uint16_t kIer = 1;  // DLM while LCR bit 7 is set
inline constexpr uint16_t kDlm = 1;
inline constexpr uint16_t kIir = 2;  // read; FCR on write
inline constexpr uint16_t kFcr = 2;
inline constexpr uint16_t kLcr = 3;
inline constexpr uint16_t kMcr = 4;
inline constexpr uint16_t kLsr = 5;
inline constexpr uint16_t kMsr = 6;
inline constexpr uint16_t kScr = 7;
}  // namespace uart_reg

// The two 8259s: command and mask ports.
inline constexpr uint16_t kPic1Command = 0x20;
inline constexpr uint16_t kPic1Mask = 0x21;
inline constexpr uint16_t kPic2Command = 0xA0;
inline constexpr uint16_t kPic2Mask = 0xA1;

inline constexpr uint8_t kIerDefault = 0x0D;  // received data, line status, modem status
inline constexpr uint8_t kIerWithTx = 0x0F;   // the same and transmitter empty
inline constexpr uint8_t kMcrOut2 = 0x08;

// What DetectUart finds at an address; UartTypeNames[type] names it.
enum class UartType : uint8_t { kNone = 0, k8250B = 1, k16450 = 2, k16550 = 3, k16550A = 4 };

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
extern const char* const UartTypeNames[5];

// Fills all 29 slots with this driver, resets the port table and frees the
// four interrupt slots.
void UartDriverStartUp();

bool UartPresent(uint16_t base);
UartType DetectUart(uint16_t base, bool full_check);
void SetFifo(uint16_t base, bool enable, uint8_t level);
bool IsPs2Machine();

void InitPort(ComPort*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size);
void OpenPort(ComPort*& port, uint8_t com_index, int32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t in_size, uint16_t out_size, uint16_t options);
void ClosePort(ComPort*& port);
void SetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
void GetLine(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_uart);
void SetModem(ComPort* port, bool dtr, bool rts);
void GetModem(ComPort* port, bool& dtr, bool& rts);
void ActivatePort(ComPort* port, bool hook_vector);
void DeactivatePort(ComPort* port, bool restore_vector);
void SaveUartState(ComPort* port, UartState& state);
void RestoreUartState(ComPort* port, const UartState& state);
void SetPortTableEntry(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);
