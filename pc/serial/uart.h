// The 8250-family UART: 8250B, 8250A/16450, 16550 and 16550A as one device
// with a kind. Register side: the eight ports at its base address. Line
// side: a SerialLine that carries the bytes to and from the caller and
// reports the modem inputs. Interrupt side: one output, INTR, which the
// machine wires to a PIC input (gated by MCR OUT2 inside the UART).
//
// The chips and their quirks, as drivers meet them:
//  - 8250B: no scratch register (writes are lost, reads give FFh), no FIFO.
//  - 8250A/16450: scratch register, no FIFO; FCR writes are ignored.
//  - 16550: FIFOs, but IIR bits 7-6 read 10b when they are enabled; on the
//    real part the FIFO was unreliable and drivers treat it as unusable.
//    Here the FIFO works, only the identification differs.
//  - 16550A: working FIFOs, IIR bits 7-6 read 11b when enabled.
// All kinds: IER bits 7-4 and MCR bits 7-5 read 0, IIR bits 5-4 read 0,
// LSR and MSR ignore writes, divisor 0 divides by 65536.
// Simplifications: receive errors are not kept per FIFO byte (PE, FE and BI
// show when the character arrives, and LSR bit 7 with them in FIFO mode,
// until the next LSR read); in loopback the line keeps the DTR and RTS it
// had, where the chip would drive them inactive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "pc/core/clock.h"
#include "pc/core/ports.h"
#include "pc/serial/serial_registers.h"

namespace pc {

enum class UartKind { k8250B, k16450, k16550, k16550A };

// Modem-status input bits as they appear in MSR's high nibble.
inline constexpr uint8_t kLineCts = uart_reg::kMsrCts;
inline constexpr uint8_t kLineDsr = uart_reg::kMsrDsr;
inline constexpr uint8_t kLineRi = uart_reg::kMsrRi;
inline constexpr uint8_t kLineDcd = uart_reg::kMsrDcd;

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Bytes the far end has sent, without waiting; returns how many were stored.
  virtual std::size_t Receive(uint8_t* bytes, std::size_t max) = 0;
  // Hands bytes to the far end without waiting; returns how many it took
  // (fewer when it cannot take more now: back-pressure).
  virtual std::size_t Transmit(const uint8_t* bytes, std::size_t count) = 0;
  // Current modem inputs: any of kLineCts, kLineDsr, kLineRi, kLineDcd.
  virtual uint8_t ModemInputs() = 0;
  // DTR and RTS as the UART's MCR drives them.
  virtual void SetModemOutputs(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  // Speed and frame as programmed: the divisor latch and LCR.
  virtual void SetFormat(uint32_t divisor, uint8_t line_control) {
    (void)divisor;
    (void)line_control;
  }
};

// Errors a received character can carry; the values are their LSR bits.
enum class ReceiveError : uint8_t {
  kNone = 0x00,
  kParity = uart_reg::kLsrParity,
  kFraming = uart_reg::kLsrFraming,
  kBreak = uart_reg::kLsrBreak,
};

// How characters move between the line and the UART.
enum class LinePacing {
  // As fast as the driver takes them: a received byte enters as soon as the
  // receiver has room, a written byte goes to the line at once.
  kImmediate,
  // One character per programmed character time in each direction; received
  // bytes that the driver does not read in time overrun.
  kCharacterTime,
};

inline constexpr std::size_t kUartFifoBytes = 16;

// One frame (start, data, parity, stop bits) for a divisor (0 divides by
// 65536) and the frame bits of an LCR value.
uint64_t CharacterNanosFor(uint32_t divisor, uint8_t line_control);

// Where the UART's two outputs go, as the board (or a test) wires them: INTR,
// called with its new level each time it changes, and the report of each LSR
// and MSR read with whether it found something new, so that a driver polling
// them and finding nothing lets the machine idle. Each is called with
// `context`; an output left nullptr goes nowhere.
struct UartOutputs {
  void (*interrupt)(void* context, bool level) = nullptr;
  void (*poll)(void* context, bool found_something) = nullptr;
  void* context = nullptr;
};

class Uart final : public PortDevice {
 public:
  // The line and the clock must outlive the UART. The clock gives the
  // monotonic time for the character time-out and pacing.
  Uart(UartKind kind, SerialLine& line, Clock& clock, LinePacing pacing = LinePacing::kImmediate);

  // Register access; the low three bits of the port select the register.
  uint8_t ReadPort(uint16_t port) override;
  void WritePort(uint16_t port, uint8_t value) override;
  uint8_t Read(uint8_t offset) { return ReadPort(offset); }
  void Write(uint8_t offset, uint8_t value) { WritePort(offset, value); }

  // Wires both outputs, replacing what was wired before; an INTR that is
  // high already is reported at once.
  void Connect(const UartOutputs& outputs);

  // Moves bytes between the line and the UART, samples the modem inputs and
  // evaluates the time-out; the machine calls it periodically and after
  // each idle wait. Unpaced, register accesses also move bytes themselves:
  // a THR write goes to the line at once, an RBR read lets the next byte in.
  void Service();
  // The monotonic time by which Service must run again for a timed event
  // (character time-out, a paced character); nullopt when nothing is timed.
  std::optional<uint64_t> NextServiceNanos() const;
  // How long that event may wait for an idle host, the machine then taking
  // the events since one after another at their own times (see
  // pc/core/scheduler.h, DeviceEvent): a FIFO's load of character times for
  // a paced character, so the caller gets them a FIFO's load at a time, as
  // from a host that feeds a transmitter's FIFO; none for the last
  // character of a burst, so the end of what the program sent arrives on
  // time, nor for the receive FIFO's time-out, which the delivery of a
  // waiting key hangs on.
  uint64_t NextServiceGatherNanos() const;
  // Whether Service would now take input from the line (the receiver has
  // room), and whether bytes are waiting that the line has not taken (tests
  // look at them; the machine asks the devices for their next event).
  bool CanTakeInput() const;
  bool HasOutputWaiting() const;

  // A character arriving on the receiver with the given error, through the
  // same path as line input, including overrun when the receiver is full.
  void InjectReceived(uint8_t byte, ReceiveError error = ReceiveError::kNone);

  // What the transmitter holds (the holding register or FIFO, the shift
  // register) goes to the line now, paced characters without waiting for
  // their time: the machine stands still while a child program runs, but
  // a chip would go on shifting out its last characters meanwhile, and it
  // does the same when the machine is switched off.
  void FinishTransmit();

  // Master reset: registers to their power-on values, FIFOs empty.
  void Reset();

  // The INTR output's level (tests see it; the board gets each change).
  bool InterruptLine() const { return intr_; }
  // Divisor latch as the divider uses it (0 divides by 65536).
  uint32_t Divisor() const;
  // One frame (start, data, parity, stop bits) at the programmed speed.
  uint64_t CharacterNanos() const;

 private:
  // Sixteen bytes or, with the FIFO off, a single holding register.
  class ByteQueue {
   public:
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    uint8_t Front() const { return bytes_[head_]; }
    uint8_t At(std::size_t i) const { return bytes_[(head_ + i) % kUartFifoBytes]; }
    // The bytes from the front, when they do not wrap round the end.
    bool Contiguous() const { return head_ + size_ <= kUartFifoBytes; }
    const uint8_t* FrontData() const { return bytes_.data() + head_; }
    void Push(uint8_t b) {
      bytes_[(head_ + size_) % kUartFifoBytes] = b;
      ++size_;
    }
    uint8_t Pop() {
      uint8_t b = bytes_[head_];
      head_ = (head_ + 1) % kUartFifoBytes;
      --size_;
      return b;
    }
    void Clear() { head_ = size_ = 0; }

   private:
    std::array<uint8_t, kUartFifoBytes> bytes_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };

  // Behaviours that differ by kind.
  bool HasScratch() const { return kind_ != UartKind::k8250B; }
  bool HasFifo() const { return kind_ == UartKind::k16550 || kind_ == UartKind::k16550A; }
  uint8_t FifoIdentBits() const;

  bool FifoEnabled() const { return (fcr_ & uart_reg::kFcrEnable) != 0; }
  bool Loopback() const { return (mcr_ & uart_reg::kMcrLoopback) != 0; }
  bool Paced() const { return pacing_ == LinePacing::kCharacterTime; }
  std::size_t QueueCapacity() const { return FifoEnabled() ? kUartFifoBytes : 1; }
  std::size_t TriggerLevel() const;
  bool ReceivedDataPending() const;
  uint8_t LoopbackInputs() const;

  uint8_t ReadReceiver();
  void WriteTransmitter(uint8_t value);
  void WriteInterruptEnable(uint8_t value);
  void WriteFifoControl(uint8_t value);
  void WriteModemControl(uint8_t value);
  void WriteLineControl(uint8_t value);

  void PumpTransmit(uint64_t now_nanos);
  void PumpReceive(uint64_t now_nanos);
  bool SendToLine(uint8_t byte);
  void DeliverReceived(uint8_t byte, ReceiveError error, uint64_t now_nanos);
  void SetModemInputs(uint8_t inputs);
  void ReportModemOutputs();
  void ReportFormat();
  // A last read of kNoRead: none yet.
  static constexpr uint16_t kNoRead = 0x100;
  void NotePoll(uint8_t value, uint16_t& last_read, bool news);
  // Recomputes LSR's status bits, IIR and INTR from the state; the only
  // place that moves the interrupt line.
  void Update();

  const UartKind kind_;
  SerialLine& line_;
  Clock& clock_;
  const LinePacing pacing_;
  UartOutputs outputs_;

  // The registers as the program sees them.
  uint8_t rbr_ = 0;  // the byte last taken from the receiver; read again when nothing came
  uint8_t ier_ = 0;
  uint8_t iir_ = 0x01;
  uint8_t fcr_ = 0;  // as last written (enable, trigger); the reset bits are not kept
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t lsr_ = 0x60;
  uint8_t msr_ = 0;
  uint8_t scr_ = 0;
  uint8_t dll_ = 0x0C;  // 9600 bit/s until the program sets a speed
  uint8_t dlm_ = 0;

  ByteQueue receive_;   // RBR, or the receive FIFO
  ByteQueue transmit_;  // THR, or the transmit FIFO

  // THRE source: set on each transition to empty; an IIR read that reports
  // it consumes it, so it is kept apart from LSR's THRE bit.
  bool thre_pending_ = false;
  // Character time-out source; cleared by an RBR read.
  bool timeout_pending_ = false;
  // Last character received or read: the time-out counts from here.
  uint64_t receive_quiet_since_nanos_ = 0;
  // INTR as last driven, so the output is told of changes only.
  bool intr_ = false;
  // Paced transmit: the character in the shift register and when its last
  // bit has gone out.
  std::optional<uint8_t> shift_register_;
  uint64_t shift_done_nanos_ = 0;
  // When the program last wrote THR (paced): a character cannot start earlier.
  uint64_t last_thr_write_nanos_ = 0;
  // Paced receive: the earliest time the next character may complete.
  uint64_t next_receive_nanos_ = 0;
  // What the line was last told, so it hears of changes only.
  bool reported_dtr_ = false;
  bool reported_rts_ = false;
  std::optional<uint32_t> reported_divisor_;
  uint8_t reported_line_control_ = 0;
  // Values the previous LSR and MSR reads returned, to tell a poll that
  // found something from one that did not.
  uint16_t last_lsr_read_ = kNoRead;
  uint16_t last_msr_read_ = kNoRead;
  // A byte went into THR since the last LSR read: a driver feeding the
  // transmitter is busy, not idling, even though LSR reads the same.
  bool written_since_lsr_read_ = false;
};

}  // namespace pc
