// The serial layer's front door: the table of port procedures that a driver
// fills at start-up, the ComPort record every operation receives, the global
// result word PortStatus and its codes, the registry of open ports with the
// exit procedure that closes them, the small operations the door calls, and
// the memory and range helpers the drivers share.
#pragma once

#include <array>
#include <cstdint>

namespace serial_codes {
// Result codes left in PortStatus. A code passed through ReportError carries
// kReported added (12921 is kBufferFull, reported).
inline constexpr uint16_t kReported = 10000;
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kNoMemory = 8;
inline constexpr uint16_t kNoFreeSlot = 2900;
inline constexpr uint16_t kOverrun = 2901;
inline constexpr uint16_t kParityError = 2902;
inline constexpr uint16_t kFramingError = 2903;
inline constexpr uint16_t kBufferFull = 2921;
inline constexpr uint16_t kNotEnoughBytes = 2922;
inline constexpr uint16_t kTimedOut = 2923;
inline constexpr uint16_t kAborted = 2926;
inline constexpr uint16_t kOutOfRange = 8901;
inline constexpr uint16_t kBadSpeed = 8903;
inline constexpr uint16_t kNoFlowOptions = 8904;
inline constexpr uint16_t kNoDriver = 8905;
inline constexpr uint16_t kNoUart = 8906;
}  // namespace serial_codes

// Option bits of ComPort.Options.
inline constexpr uint16_t kOptionRestoreState = 0x0010;  // close writes the saved UartState back
inline constexpr uint16_t kOptionDropModemOnClose = 0x0020;  // close writes MCR 0
inline constexpr uint16_t kOptionRaiseDtrRts = 0x0040;       // OpenPort raises DTR and RTS
inline constexpr uint16_t kOptionSecondPic = 0x1000;  // internal: the IRQ is on the slave 8259
inline constexpr uint16_t kDefaultOptions = 0x0077;

inline constexpr int kRegistrySize = 36;
inline constexpr uint16_t kMinBufferSize = 10;
inline constexpr uint16_t kMaxBufferSize = 65521;

// UART registers and vector as found when a port was opened. Bytes 0 and 7
// are unused; the vector is kept as an offset word then a segment word.
struct UartState {
  static constexpr int kIer = 1;
  static constexpr int kMcr = 2;
  static constexpr int kLcr = 3;
  static constexpr int kDll = 4;
  static constexpr int kDlm = 5;
  static constexpr int kFifo = 6;
  static constexpr int kVector = 8;  // 4 bytes
  std::array<uint8_t, 12> Bytes{};
};

struct ComPort;
using ClosePortProc = void (*)(ComPort*& port);
using ErrorHookProc = void (*)(void* hook_data, uint16_t code);
using AbortTestFunc = bool (*)();

// A port that never asks a timed wait to stop.
bool NeverAbort();

// Why the transmitter may not send the next byte (ComPort::TxHold).
enum class TxHoldCause : uint8_t { kNotHeld = 0, kModemLines = 1, kXoff = 2 };

// One open port. It lives in heap memory with its two rings, which are used
// whole: a count, not a spare slot, tells a full ring from an empty one.
struct ComPort {
  uint16_t Base = 0;
  uint16_t Options = kDefaultOptions;
  uint16_t InSize = 0;
  uint16_t InCount = 0;
  uint16_t OutSize = 0;
  uint16_t OutCount = 0;
  uint16_t LostCount = 0;
  uint16_t SwStopAt = 0;
  uint16_t SwResumeAt = 0;
  uint16_t HwStopAt = 0;
  uint16_t HwResumeAt = 0;
  int32_t Baud = 0;
  uint8_t* InBuf = nullptr;
  uint8_t* InHead = nullptr;
  uint8_t* InTail = nullptr;
  uint8_t* InEnd = nullptr;
  uint8_t* OutBuf = nullptr;
  uint8_t* OutHead = nullptr;
  uint8_t* OutTail = nullptr;
  uint8_t* OutEnd = nullptr;
  uint8_t PortIndex = 0;
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t IntEnable = 0;
  uint8_t RegistryIndex = 0;
  uint8_t IsrSlot = 0;
  uint8_t ModemStatus = 0;
  uint8_t ModemControl = 0;
  uint8_t LineStatus = 0;
  uint8_t LineControl = 0;
  uint8_t SwFlowOptions = 0;
  bool TxHeldByXoff = false;
  bool XoffSent = false;
  char XonChar = 17;
  char XoffChar = 19;
  bool TxIdle = true;
  bool Buffered = true;
  bool TxIntEnabled = false;
  bool Is8250B = false;
  uint8_t Parity = 0;
  uint8_t DataBits = 8;
  uint8_t StopBits = 1;
  TxHoldCause TxHold = TxHoldCause::kNotHeld;
  uint8_t HwTxLevels = 0;
  uint8_t HwTxMask = 0;
  uint8_t HwRxLevels = 0;
  uint8_t HwRxMask = 0;
  bool RxHeldByLines = false;
  bool StripReported = false;
  ClosePortProc CloseProc = nullptr;
  ErrorHookProc ErrorHook = nullptr;
  void* HookData = nullptr;
  AbortTestFunc AbortTest = NeverAbort;
  UartState Saved;
};

// The 29 procedure slots, in their fixed order.
struct PortProcTable {
  void (*OpenPort)(ComPort*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                   uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                   uint16_t options) = nullptr;
  void (*InitPort)(ComPort*& port, uint8_t com_index, uint16_t in_size,
                   uint16_t out_size) = nullptr;
  void (*ClosePort)(ComPort*& port) = nullptr;
  void (*SetLine)(ComPort* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                  uint8_t stop_bits) = nullptr;
  void (*GetLine)(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                  uint8_t& stop_bits, bool from_uart) = nullptr;
  void (*SetModem)(ComPort* port, bool dtr, bool rts) = nullptr;
  void (*GetModem)(ComPort* port, bool& dtr, bool& rts) = nullptr;
  void (*GetChar)(ComPort* port, char& ch) = nullptr;
  void (*PeekChar)(ComPort* port, char& ch, uint16_t index) = nullptr;
  void (*PutChar)(ComPort* port, char ch) = nullptr;
  void (*StartTransmit)(ComPort* port) = nullptr;
  bool (*CharReady)(ComPort* port) = nullptr;
  bool (*TransmitReady)(ComPort* port) = nullptr;
  void (*SendBreak)(ComPort* port) = nullptr;
  void (*ActivatePort)(ComPort* port, bool hook_vector) = nullptr;
  void (*DeactivatePort)(ComPort* port, bool restore_vector) = nullptr;
  void (*SaveUartState)(ComPort* port, UartState& state) = nullptr;
  void (*RestoreUartState)(ComPort* port, const UartState& state) = nullptr;
  void (*ReportError)(ComPort* port, uint16_t code) = nullptr;
  uint8_t (*GetLineStatus)(ComPort* port) = nullptr;
  uint8_t (*GetModemStatus)(ComPort* port) = nullptr;
  void (*SetHardwareFlow)(ComPort* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                          uint16_t options) = nullptr;
  uint8_t (*HardwareFlowState)(ComPort* port) = nullptr;
  void (*SetSoftwareFlow)(ComPort* port, bool enable, uint16_t stop_at, uint16_t resume_at,
                          uint8_t options) = nullptr;
  uint8_t (*SoftwareFlowState)(ComPort* port) = nullptr;
  void (*SetFlowChars)(ComPort* port, char xon_char, char xoff_char, bool resume) = nullptr;
  void (*BufferStatus)(ComPort* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                       uint16_t& out_used) = nullptr;
  void (*FlushBuffers)(ComPort* port, bool flush_in, bool flush_out) = nullptr;
  void (*SetPortTableEntry)(uint8_t com_index, uint16_t base, uint8_t irq,
                            uint8_t vector) = nullptr;
};

// --- Module state ---
extern uint16_t PortStatus;
extern PortProcTable PortProcs;
// Entries 1..36; entry 0 is never used.
extern std::array<ComPort*, kRegistrySize + 1> PortRegistry;
extern const char* const ParityNames[5];

// Fills every slot with its no-driver default (slot ReportError with the
// real one), empties the registry and chains the closing exit procedure.
void PortProcsStartUp();

// PortStatus := code; the port's ErrorHook sees it; StripReported keeps only
// code mod 10000.
void ReportError(ComPort* port, uint16_t code);

// --- Door-side operations ---
void SetDtr(ComPort* port, bool on);
void SetRts(ComPort* port, bool on);
// The kept modem status before masking; the kept copy is and-ed with keep_mask.
uint8_t ReadModemStatus(ComPort* port, uint8_t keep_mask);
bool CarrierDetected(ComPort* port);
// Clears option bits, never the internal kOptionSecondPic.
void ClearPortOptions(ComPort* port, uint16_t bits);

// --- Memory and range helpers ---
// block := a new heap block of size bytes, or nullptr; true when it was had.
bool AllocateChecked(void*& block, uint32_t size);
template <typename T>
bool AllocateChecked(T*& block, uint32_t size) {
  void* raw = nullptr;
  bool ok = AllocateChecked(raw, size);
  block = static_cast<T*>(raw);
  return ok;
}
// Frees a block of size bytes and clears the pointer; nullptr is a no-op.
void FreeAndClear(void*& block, uint32_t size);
template <typename T>
void FreeAndClear(T*& block, uint32_t size) {
  void* raw = block;
  FreeAndClear(raw, size);
  block = nullptr;
}
// low <= value <= high, both ends included.
constexpr bool InRange(uint16_t value, uint16_t low, uint16_t high) {
  return low <= value && value <= high;
}
