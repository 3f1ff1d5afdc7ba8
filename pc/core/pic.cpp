#include "pc/core/pic.h"

#include <bit>

namespace pc {
namespace {

constexpr uint8_t kIcw1 = 0x10;        // command-port write with bit 4: ICW1
constexpr uint8_t kIcw1Icw4 = 0x01;    // an ICW4 follows
constexpr uint8_t kIcw1Single = 0x02;  // no slave: no ICW3
constexpr uint8_t kOcw3 = 0x08;        // command-port write with bit 3 (and not 4): OCW3
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kIcw4AutoEoi = 0x02;
constexpr uint8_t kVectorBaseMask = 0xF8;
constexpr int kSpuriousLine = 7;

uint8_t Bit(int line) {
  return static_cast<uint8_t>(1u << (line & 7));
}

}  // namespace

int Pic8259::Rank(uint8_t mask) const {
  // Rotated so that bit 0 is the line of rank 0: the rank is the lowest set
  // bit (8 for none).
  const uint8_t rotated = std::rotr(mask, priority_offset_ & 7);
  return std::countr_zero(rotated);
}

std::optional<int> Pic8259::Deliverable() const {
  // Asked at every machine step: nothing requested is the common answer.
  if ((irr_ & static_cast<uint8_t>(~imr_)) == 0) return std::nullopt;
  const int rank = Rank(irr_ & static_cast<uint8_t>(~imr_));
  if (rank == 8 || rank >= Rank(isr_)) return std::nullopt;
  return (rank + priority_offset_) & 7;
}

void Pic8259::SetInput(int line, bool level) {
  const uint8_t bit = Bit(line);
  if (level) {
    if (!(input_levels_ & bit)) irr_ |= bit;
    input_levels_ |= bit;
  } else {
    input_levels_ &= static_cast<uint8_t>(~bit);
    irr_ &= static_cast<uint8_t>(~bit);
  }
}

void Pic8259::Acknowledge(int line) {
  irr_ &= static_cast<uint8_t>(~Bit(line));
  if (!auto_eoi_) {
    isr_ |= Bit(line);
  } else if (rotate_on_auto_eoi_) {
    priority_offset_ = static_cast<uint8_t>((line + 1) & 7);
  }
}

void Pic8259::EndOfInterrupt(int line, bool rotate) {
  isr_ &= static_cast<uint8_t>(~Bit(line));
  if (rotate) priority_offset_ = static_cast<uint8_t>((line + 1) & 7);
}

uint8_t Pic8259::Read(uint8_t offset) const {
  if (offset & 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(uint8_t offset, uint8_t value) {
  if (offset & 1) {
    WriteData(value);
  } else {
    WriteCommand(value);
  }
}

void Pic8259::WriteCommand(uint8_t value) {
  if (value & kIcw1) {
    irr_ = 0;
    isr_ = 0;
    imr_ = 0;
    priority_offset_ = 0;
    read_isr_ = false;
    auto_eoi_ = false;
    rotate_on_auto_eoi_ = false;
    single_ = (value & kIcw1Single) != 0;
    expect_icw4_ = (value & kIcw1Icw4) != 0;
    next_icw_ = 2;
    return;
  }
  if (value & kOcw3) {
    if (value & kOcw3ReadRegister) read_isr_ = (value & kOcw3ReadIsr) != 0;
    return;
  }
  // OCW2: bits 7-5 are R, SL, EOI; bits 2-0 the line for the specific forms.
  const int line = value & 7;
  const int highest_in_service = (Rank(isr_) + priority_offset_) & 7;
  switch (value >> 5) {
    case 1:  // non-specific EOI
      if (isr_) EndOfInterrupt(highest_in_service, false);
      break;
    case 3:  // specific EOI
      EndOfInterrupt(line, false);
      break;
    case 5:  // rotate on non-specific EOI
      if (isr_) EndOfInterrupt(highest_in_service, true);
      break;
    case 7:  // rotate on specific EOI
      EndOfInterrupt(line, true);
      break;
    case 6:  // set priority: line becomes the lowest
      priority_offset_ = static_cast<uint8_t>((line + 1) & 7);
      break;
    case 4:
      rotate_on_auto_eoi_ = true;
      break;
    case 0:
      rotate_on_auto_eoi_ = false;
      break;
    default:
      break;  // no operation
  }
}

void Pic8259::WriteData(uint8_t value) {
  switch (next_icw_) {
    case 2:
      vector_base_ = value & kVectorBaseMask;
      if (!single_) {
        next_icw_ = 3;
      } else {
        next_icw_ = expect_icw4_ ? 4 : 0;
      }
      return;
    case 3:
      // The cascade wiring is fixed on this board: slave on master input 2.
      next_icw_ = expect_icw4_ ? 4 : 0;
      return;
    case 4:
      auto_eoi_ = (value & kIcw4AutoEoi) != 0;
      next_icw_ = 0;
      return;
    default:
      imr_ = value;  // OCW1
      return;
  }
}

void PicPair::Cascade() {
  master_.SetInput(kCascadeLine, slave_.Deliverable().has_value());
}

void PicPair::SetIrqLevel(int irq, bool level) {
  if (irq == kCascadeLine) irq = 9;
  if (irq < 0 || irq > 15) return;
  if (irq < 8) {
    // The slave is untouched, so its request on the cascade input stands as
    // the last change of the slave left it.
    master_.SetInput(irq, level);
    return;
  }
  slave_.SetInput(irq - 8, level);
  Cascade();
}

bool PicPair::InterruptPending() {
  return master_.Deliverable().has_value();
}

uint8_t PicPair::AcknowledgeInterrupt() {
  const std::optional<int> line = master_.Deliverable();
  if (!line) return static_cast<uint8_t>(master_.VectorBase() + kSpuriousLine);
  master_.Acknowledge(*line);
  uint8_t vector = 0;
  if (*line == kCascadeLine) {
    // The slave answers the second INTA; with nothing left (its request
    // withdrawn meanwhile) it gives its own base + 7.
    const std::optional<int> slave_line = slave_.Deliverable();
    if (slave_line) {
      slave_.Acknowledge(*slave_line);
      vector = static_cast<uint8_t>(slave_.VectorBase() + *slave_line);
    } else {
      vector = static_cast<uint8_t>(slave_.VectorBase() + kSpuriousLine);
    }
  } else {
    vector = static_cast<uint8_t>(master_.VectorBase() + *line);
  }
  Cascade();
  return vector;
}

uint8_t PicPair::ReadPort(uint16_t port) {
  const Pic8259& pic = (port & 0xFFFE) == kSlavePort ? slave_ : master_;
  return pic.Read(static_cast<uint8_t>(port & 1));
}

void PicPair::WritePort(uint16_t port, uint8_t value) {
  Pic8259& pic = (port & 0xFFFE) == kSlavePort ? slave_ : master_;
  pic.Write(static_cast<uint8_t>(port & 1), value);
  Cascade();
}

void ProgramPicsAsBios(PicPair& pics) {
  constexpr uint16_t kMaster = PicPair::kMasterPort;
  constexpr uint16_t kSlave = PicPair::kSlavePort;
  pics.WritePort(kMaster, 0x11);      // ICW1: edge-triggered, cascade, ICW4 follows
  pics.WritePort(kMaster + 1, 0x08);  // ICW2: IRQ 0-7 on vectors 08h-0Fh
  pics.WritePort(kMaster + 1, 0x04);  // ICW3: a slave on input 2
  pics.WritePort(kMaster + 1, 0x01);  // ICW4: 8086 mode, normal EOI
  pics.WritePort(kSlave, 0x11);
  pics.WritePort(kSlave + 1, 0x70);  // IRQ 8-15 on vectors 70h-77h
  pics.WritePort(kSlave + 1, 0x02);  // slave identity 2
  pics.WritePort(kSlave + 1, 0x01);
  pics.WritePort(kMaster + 1, 0xF8);  // timer, keyboard and the cascade open
  pics.WritePort(kSlave + 1, 0xFF);
}

}  // namespace pc
