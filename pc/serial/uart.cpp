#include "pc/serial/uart.h"

#include <algorithm>
#include <utility>

#include "pc/serial/serial_registers.h"

namespace pc {
namespace {

using namespace uart_reg;

// What the model keeps of a write, and which bits make up a source.
constexpr uint8_t kIerMask = 0x0F;
constexpr uint8_t kFcrKept = 0xC9;  // trigger level, DMA mode, enable
constexpr uint8_t kMcrMask = 0x1F;
constexpr uint8_t kLsrErrors = 0x1E;  // OE, PE, FE, BI: the line-status source
constexpr uint8_t kMsrDeltas = 0x0F;
constexpr uint8_t kMsrInputs = 0xF0;

// The time-out fires after this many character times without a receive or
// a read while bytes wait in the FIFO.
constexpr uint64_t kTimeoutCharacters = 4;

}  // namespace

Uart::Uart(UartKind kind, SerialLine& line, Clock& clock, LinePacing pacing)
    : kind_(kind), line_(line), clock_(clock), pacing_(pacing) {
  msr_ = static_cast<uint8_t>(line_.ModemInputs() & kMsrInputs);
  receive_quiet_since_nanos_ = clock_.MonotonicNanos();
  Update();
}

void Uart::Connect(const UartOutputs& outputs) {
  outputs_ = outputs;
  if (intr_ && outputs_.interrupt != nullptr) outputs_.interrupt(outputs_.context, true);
}

uint8_t Uart::FifoIdentBits() const {
  switch (kind_) {
    case UartKind::k16550:
      return kIirFifo16550;
    case UartKind::k16550A:
      return kIirFifo16550A;
    case UartKind::k8250B:
    case UartKind::k16450:
      break;
  }
  return 0x00;
}

uint32_t Uart::Divisor() const {
  const uint32_t divisor = static_cast<uint32_t>(dlm_) << 8 | dll_;
  return divisor == 0 ? 65536 : divisor;
}

uint64_t CharacterNanosFor(uint32_t divisor, uint8_t line_control) {
  if (divisor == 0) divisor = 65536;
  // Counted in half bits, for the 1.5 stop bits of a 5-bit frame.
  const uint64_t data_bits = 5 + (line_control & kLcrWordLengthBits);
  const uint64_t parity_bits = (line_control & kLcrParityEnable) ? 1 : 0;
  uint64_t stop_half_bits = 2;
  if (line_control & kLcrTwoStopBits) stop_half_bits = data_bits == 5 ? 3 : 4;
  const uint64_t half_bits = 2 * (1 + data_bits + parity_bits) + stop_half_bits;
  return half_bits * divisor * kNanosPerSecond / (2 * uint64_t{kBaudAtDivisorOne});
}

uint64_t Uart::CharacterNanos() const {
  return CharacterNanosFor(Divisor(), lcr_);
}

std::size_t Uart::TriggerLevel() const {
  static constexpr std::array<std::size_t, 4> kLevels = {1, 4, 8, 14};
  return kLevels[fcr_ >> 6];
}

bool Uart::ReceivedDataPending() const {
  if (FifoEnabled()) return receive_.Size() >= TriggerLevel();
  return !receive_.Empty();
}

uint8_t Uart::LoopbackInputs() const {
  uint8_t inputs = 0;
  if (mcr_ & kMcrDtr) inputs |= kLineDsr;
  if (mcr_ & kMcrRts) inputs |= kLineCts;
  if (mcr_ & kMcrOut1) inputs |= kLineRi;
  if (mcr_ & kMcrOut2) inputs |= kLineDcd;
  return inputs;
}

inline void Uart::NotePoll(uint8_t value, uint16_t& last_read, bool news) {
  const bool found = news || last_read != value;
  last_read = value;
  if (outputs_.poll != nullptr) outputs_.poll(outputs_.context, found);
}

uint8_t Uart::ReadPort(uint16_t port) {
  const uint8_t reg = port & 7;
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  uint8_t value = 0xFF;
  // Whether the read changed what Update derives from. A read that changed
  // nothing leaves the derived state as the last Update made it, so Update
  // is skipped: the driver's status polls are the commonest accesses.
  bool changed = false;
  switch (reg) {
    case kRbr:
      if (dlab) {
        value = dll_;
      } else {
        value = ReadReceiver();
        changed = true;
      }
      break;
    case kIer:
      value = dlab ? dlm_ : ier_;
      break;
    case kIir:
      value = iir_;
      // Only the read that reports THRE consumes it; a read reporting a
      // higher source leaves THRE waiting its turn.
      if ((value & kIirIdBits) == kIirThre && thre_pending_) {
        thre_pending_ = false;
        changed = true;
      }
      break;
    case kLcr:
      value = lcr_;
      break;
    case kMcr:
      value = mcr_;
      break;
    case kLsr:
      value = lsr_;
      if (lsr_ & (kLsrErrors | kLsrFifoError)) {
        lsr_ &= static_cast<uint8_t>(~(kLsrErrors | kLsrFifoError));
        changed = true;
      }
      break;
    case kMsr:
      value = msr_;
      if (msr_ & kMsrDeltas) {
        msr_ &= kMsrInputs;
        changed = true;
      }
      break;
    case kScr:
      value = HasScratch() ? scr_ : 0xFF;
      break;
  }
  if (changed) Update();
  if (reg == kLsr) {
    NotePoll(value, last_lsr_read_, (value & kLsrDataReady) != 0 || written_since_lsr_read_);
    written_since_lsr_read_ = false;
  }
  if (reg == kMsr) NotePoll(value, last_msr_read_, (value & kMsrDeltas) != 0);
  return value;
}

void Uart::WritePort(uint16_t port, uint8_t value) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (port & 7) {
    // The divisor latch, an IER write that changes nothing and the scratch
    // register are not inputs of Update.
    case kRbr:
      if (dlab) {
        dll_ = value;
        return;
      }
      WriteTransmitter(value);
      break;
    case kIer:
      if (dlab) {
        dlm_ = value;
        return;
      }
      if (((ier_ ^ value) & kIerMask) == 0) return;
      WriteInterruptEnable(value);
      break;
    case kIir:
      if (HasFifo()) WriteFifoControl(value);
      break;
    case kLcr:
      WriteLineControl(value);
      break;
    case kMcr:
      WriteModemControl(value);
      break;
    case kLsr:
    case kMsr:
      break;  // factory-test writes; no PC driver relies on them
    case kScr:
      if (HasScratch()) scr_ = value;
      return;
  }
  Update();
}

uint8_t Uart::ReadReceiver() {
  const uint64_t now = clock_.MonotonicNanos();
  if (!receive_.Empty()) rbr_ = receive_.Pop();
  timeout_pending_ = false;
  receive_quiet_since_nanos_ = now;
  // Unpaced, the next byte the line holds enters as soon as there is room,
  // so a handler that loops on IIR takes all waiting input in one interrupt
  // rather than one byte per service of the machine.
  if (!Paced()) PumpReceive(now);
  return rbr_;
}

void Uart::WriteTransmitter(uint8_t value) {
  thre_pending_ = false;
  // A write into a full holding register (or FIFO) replaces the oldest byte,
  // as the chip overwrites THR; a driver that waits for THRE never sees it.
  if (transmit_.Size() >= QueueCapacity()) transmit_.Pop();
  transmit_.Push(value);
  // INTR falls on the write and rises again once the byte has moved on, as
  // on the chip; recomputing only at the end would hide that edge. With INTR
  // already low there is no edge to show: the write only took a source away.
  if (intr_) Update();
  written_since_lsr_read_ = true;
  // Unpaced, the byte moves at once and the time is not needed; reading the
  // clock would be the dearest part of a byte's way out.
  const uint64_t now = Paced() || Loopback() ? clock_.MonotonicNanos() : 0;
  last_thr_write_nanos_ = now;
  PumpTransmit(now);
}

void Uart::WriteInterruptEnable(uint8_t value) {
  const uint8_t changed = (ier_ ^ value) & kIerMask;
  ier_ = value & kIerMask;
  // Turning ETBEI on while the transmitter is empty raises THRE at once:
  // drivers start sending, and re-arm after an interrupt, by writing IER.
  // Turning it off forgets a THRE nobody consumed.
  if (changed & kIerThre) thre_pending_ = (ier_ & kIerThre) != 0 && transmit_.Empty();
}

void Uart::WriteFifoControl(uint8_t value) {
  // Bits 1-7 act only together with the enable bit.
  if (!(value & kFcrEnable)) value = 0;
  // Switching the FIFOs on or off empties both.
  if ((value ^ fcr_) & kFcrEnable) value |= kFcrReceiveReset | kFcrTransmitReset;
  fcr_ = value & kFcrKept;
  if (value & kFcrReceiveReset) {
    receive_.Clear();
    timeout_pending_ = false;
    lsr_ &= static_cast<uint8_t>(~kLsrFifoError);
  }
  if (value & kFcrTransmitReset) {
    transmit_.Clear();
    thre_pending_ = true;
  }
}

void Uart::WriteLineControl(uint8_t value) {
  lcr_ = value;
  // The divisor is complete once DLAB goes off again; reporting each latch
  // byte on its own would hand the line half-written speeds.
  if (!(lcr_ & kLcrDlab)) ReportFormat();
}

void Uart::WriteModemControl(uint8_t value) {
  mcr_ = value & kMcrMask;
  if (Loopback()) {
    // The outputs drive the inputs; the line keeps the outputs it had.
    SetModemInputs(LoopbackInputs());
    return;
  }
  ReportModemOutputs();
  // Back from loopback, or the line may have just come up on DTR (a line
  // opens when the program first raises it): MSR shows the line's inputs at
  // once, not from the next service on, so a carrier check right after the
  // open sees the carrier.
  SetModemInputs(static_cast<uint8_t>(line_.ModemInputs() & kMsrInputs));
}

void Uart::ReportModemOutputs() {
  const bool dtr = (mcr_ & kMcrDtr) != 0;
  const bool rts = (mcr_ & kMcrRts) != 0;
  if (dtr == reported_dtr_ && rts == reported_rts_) return;
  reported_dtr_ = dtr;
  reported_rts_ = rts;
  line_.SetModemOutputs(dtr, rts);
}

void Uart::ReportFormat() {
  const uint32_t divisor = Divisor();
  const uint8_t line_control = lcr_ & static_cast<uint8_t>(~kLcrDlab);
  if (reported_divisor_ == divisor && reported_line_control_ == line_control) return;
  reported_divisor_ = divisor;
  reported_line_control_ = line_control;
  line_.SetFormat(divisor, line_control);
}

void Uart::SetModemInputs(uint8_t inputs) {
  inputs &= kMsrInputs;
  const uint8_t old = msr_ & kMsrInputs;
  const uint8_t changed = old ^ inputs;
  if (changed & kLineCts) msr_ |= kMsrDcts;
  if (changed & kLineDsr) msr_ |= kMsrDdsr;
  // The ring indicator reports its trailing edge only.
  if ((old & kLineRi) && !(inputs & kLineRi)) msr_ |= kMsrTeri;
  if (changed & kLineDcd) msr_ |= kMsrDdcd;
  msr_ = static_cast<uint8_t>((msr_ & kMsrDeltas) | inputs);
}

bool Uart::SendToLine(uint8_t byte) {
  if (Loopback()) {
    DeliverReceived(byte, ReceiveError::kNone, clock_.MonotonicNanos());
    return true;
  }
  return line_.Transmit(&byte, 1) == 1;
}

void Uart::PumpTransmit(uint64_t now_nanos) {
  const bool had_bytes = !transmit_.Empty();
  if (!Paced()) {
    if (Loopback()) {
      while (!transmit_.Empty()) DeliverReceived(transmit_.Pop(), ReceiveError::kNone, now_nanos);
    } else if (!transmit_.Empty()) {
      const std::size_t count = transmit_.Size();
      std::size_t taken = 0;
      if (transmit_.Contiguous()) {
        taken = std::min(line_.Transmit(transmit_.FrontData(), count), count);
      } else {
        std::array<uint8_t, kUartFifoBytes> bytes{};
        for (std::size_t i = 0; i < count; ++i) bytes[i] = transmit_.At(i);
        taken = std::min(line_.Transmit(bytes.data(), count), count);
      }
      for (std::size_t i = 0; i < taken; ++i) transmit_.Pop();
    }
  } else {
    // Characters follow each other back to back: the next one starts when
    // the previous one has gone (or when it was written, if that is later),
    // not when the machine next services the UART, so the programmed rate
    // holds however seldom that is.
    for (;;) {
      if (shift_register_) {
        if (now_nanos < shift_done_nanos_ || !SendToLine(*shift_register_)) break;
        shift_register_.reset();
      }
      if (transmit_.Empty()) break;
      const uint64_t start =
          std::max(shift_done_nanos_, std::min(last_thr_write_nanos_, now_nanos));
      shift_register_ = transmit_.Pop();
      shift_done_nanos_ = start + CharacterNanos();
    }
  }
  if (had_bytes && transmit_.Empty()) thre_pending_ = true;
}

void Uart::PumpReceive(uint64_t now_nanos) {
  if (Loopback()) return;  // the line is not read in loopback
  if (!Paced()) {
    // Only what fits is taken, so the line holds the rest: nothing is lost.
    const std::size_t room = QueueCapacity() - receive_.Size();
    if (room == 0) return;
    std::array<uint8_t, kUartFifoBytes> bytes{};
    const std::size_t count = std::min(line_.Receive(bytes.data(), room), room);
    for (std::size_t i = 0; i < count; ++i) receive_.Push(bytes[i]);
    if (count > 0) receive_quiet_since_nanos_ = now_nanos;
    return;
  }
  if (now_nanos < next_receive_nanos_) return;
  uint8_t byte = 0;
  if (line_.Receive(&byte, 1) == 1) {
    DeliverReceived(byte, ReceiveError::kNone, now_nanos);
    next_receive_nanos_ = now_nanos + CharacterNanos();
  }
}

void Uart::DeliverReceived(uint8_t byte, ReceiveError error, uint64_t now_nanos) {
  receive_quiet_since_nanos_ = now_nanos;
  if (receive_.Size() >= QueueCapacity()) {
    lsr_ |= kLsrOverrun;
    // With the FIFO full the character in the shift register is lost; a
    // single RBR is overwritten by the new character instead.
    if (FifoEnabled()) return;
    receive_.Pop();
  }
  receive_.Push(byte);
  lsr_ |= static_cast<uint8_t>(error);
  if (error != ReceiveError::kNone && FifoEnabled()) lsr_ |= kLsrFifoError;
}

void Uart::InjectReceived(uint8_t byte, ReceiveError error) {
  DeliverReceived(byte, error, clock_.MonotonicNanos());
  Update();
}

void Uart::FinishTransmit() {
  if (Loopback()) return;
  const bool had_bytes = !transmit_.Empty();
  if (shift_register_) {
    if (!SendToLine(*shift_register_)) return;
    shift_register_.reset();
  }
  while (!transmit_.Empty() && SendToLine(transmit_.Front())) transmit_.Pop();
  if (had_bytes && transmit_.Empty()) thre_pending_ = true;
  Update();
}

void Uart::Service() {
  const uint64_t now = clock_.MonotonicNanos();
  if (!Loopback()) SetModemInputs(static_cast<uint8_t>(line_.ModemInputs() & kMsrInputs));
  PumpTransmit(now);
  PumpReceive(now);
  if (FifoEnabled() && !receive_.Empty() && !timeout_pending_ &&
      now >= receive_quiet_since_nanos_ + kTimeoutCharacters * CharacterNanos()) {
    timeout_pending_ = true;
  }
  Update();
}

std::optional<uint64_t> Uart::NextServiceNanos() const {
  const uint64_t now = clock_.MonotonicNanos();
  std::optional<uint64_t> next;
  auto consider = [&next](uint64_t at) {
    if (!next || at < *next) next = at;
  };
  if (FifoEnabled() && !receive_.Empty() && !timeout_pending_) {
    consider(std::max(now, receive_quiet_since_nanos_ + kTimeoutCharacters * CharacterNanos()));
  }
  if (Paced()) {
    // Times already past are not timed events: a shift register the line
    // refuses waits for the line (HasOutputWaiting), not for the clock.
    if (shift_register_ && shift_done_nanos_ > now) consider(shift_done_nanos_);
    if (next_receive_nanos_ > now) consider(next_receive_nanos_);
  }
  return next;
}

uint64_t Uart::NextServiceGatherNanos() const {
  const std::optional<uint64_t> next = NextServiceNanos();
  if (!next) return 0;
  // The latest the host may come for every event the UART has named: a
  // paced character may wait while a FIFO's load gathers, the receive
  // FIFO's time-out and the last character of a burst (nothing behind it
  // in THR or the FIFO, so the end of a prompt reaches the caller on time)
  // may not.
  const uint64_t now = clock_.MonotonicNanos();
  const uint64_t gather = kUartFifoBytes * CharacterNanos();
  uint64_t latest = UINT64_MAX;
  if (FifoEnabled() && !receive_.Empty() && !timeout_pending_) {
    latest = std::max(now, receive_quiet_since_nanos_ + kTimeoutCharacters * CharacterNanos());
  }
  if (Paced() && shift_register_ && shift_done_nanos_ > now) {
    latest = std::min(latest, shift_done_nanos_ + (transmit_.Empty() ? 0 : gather));
  }
  if (Paced() && next_receive_nanos_ > now) latest = std::min(latest, next_receive_nanos_ + gather);
  return latest > *next ? latest - *next : 0;
}

bool Uart::CanTakeInput() const {
  if (Loopback()) return false;
  if (Paced()) return clock_.MonotonicNanos() >= next_receive_nanos_;
  return receive_.Size() < QueueCapacity();
}

bool Uart::HasOutputWaiting() const {
  if (Loopback()) return false;
  if (Paced()) return shift_register_ && clock_.MonotonicNanos() >= shift_done_nanos_;
  return !transmit_.Empty();
}

void Uart::Reset() {
  ier_ = 0;
  fcr_ = 0;
  lcr_ = 0;
  mcr_ = 0;
  lsr_ = kLsrThre | kLsrTemt;
  msr_ &= kMsrInputs;
  receive_.Clear();
  transmit_.Clear();
  thre_pending_ = false;
  timeout_pending_ = false;
  shift_register_.reset();
  receive_quiet_since_nanos_ = clock_.MonotonicNanos();
  next_receive_nanos_ = 0;
  ReportModemOutputs();
  Update();
}

void Uart::Update() {
  uint8_t lsr = lsr_ & static_cast<uint8_t>(~(kLsrDataReady | kLsrThre | kLsrTemt));
  if (!receive_.Empty()) lsr |= kLsrDataReady;
  if (transmit_.Empty()) {
    lsr |= kLsrThre;
    if (!shift_register_) lsr |= kLsrTemt;
  }
  lsr_ = lsr;
  const uint8_t ier = ier_;
  uint8_t id = kIirNonePending;
  if ((ier & kIerLineStatus) && (lsr & kLsrErrors)) {
    id = kIirLineStatus;
  } else if ((ier & kIerReceivedData) && timeout_pending_) {
    id = kIirTimeout;
  } else if ((ier & kIerReceivedData) && ReceivedDataPending()) {
    id = kIirReceivedData;
  } else if ((ier & kIerThre) && thre_pending_) {
    id = kIirThre;
  } else if ((ier & kIerModemStatus) && (msr_ & kMsrDeltas)) {
    id = kIirModemStatus;
  }
  iir_ = static_cast<uint8_t>(id | (FifoEnabled() ? FifoIdentBits() : 0));
  // OUT2 gates INTR onto the bus: on a PC it enables the IRQ line driver.
  const bool intr = id != kIirNonePending && (mcr_ & kMcrOut2) != 0;
  if (intr == intr_) return;
  intr_ = intr;
  if (outputs_.interrupt != nullptr) outputs_.interrupt(outputs_.context, intr);
}

}  // namespace pc
