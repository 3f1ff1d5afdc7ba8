// The two 8259A interrupt controllers of an AT: the master at 20h/21h with
// IRQ 0-7, the slave at A0h/A1h with IRQ 8-15 cascaded on master input 2.
//
// Behaviour drivers depend on, and the choices made here:
//  - Edge-triggered requests: the request latch sets only when an input
//    rises. A line that stays high raises nothing new; a communication
//    driver that leaves its UART's source pending gets no second interrupt
//    unless it makes a fresh edge (IER 0, then its value back).
//  - A request whose input falls again before it is acknowledged is
//    withdrawn (the chip would answer such an acknowledge with IR7).
//  - Initialising (ICW1) resets the edge sense: an input that is high then
//    must fall and rise again to request.
//  - Fixed priority, 0 highest, with the rotation commands of OCW2; an
//    in-service request blocks those of equal or lower priority.
//  - Not modelled: level-triggered mode (LTIM), special mask mode, the poll
//    command, buffered mode; ICW1/ICW4 bits for them are accepted and ignored.
//  - An acknowledge with nothing to give returns the base + 7 of the
//    controller that has nothing, and sets no in-service bit there.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/core/cpu.h"
#include "pc/core/ports.h"

namespace pc {

// One 8259A. Offset 0 is the command port (ICW1, OCW2, OCW3; reads IRR or
// ISR), offset 1 the data port (ICW2-ICW4, OCW1; reads IMR).
class Pic8259 {
 public:
  uint8_t Read(uint8_t offset) const;
  void Write(uint8_t offset, uint8_t value);

  // An IR input wire, 0..7, at its new level.
  void SetInput(int line, bool level);
  // The request that would interrupt now: unmasked, and of higher priority
  // than everything in service. This is the controller's INT output.
  std::optional<int> Deliverable() const;
  // INTA for a line Deliverable() gave: request cleared, in service set
  // (unless automatic EOI).
  void Acknowledge(int line);

  uint8_t VectorBase() const { return vector_base_; }
  // The request and in-service registers, as tests look at them.
  uint8_t Irr() const { return irr_; }
  uint8_t Isr() const { return isr_; }

 private:
  // Priority rank of the highest-priority bit in mask (0 best), or 8.
  int Rank(uint8_t mask) const;
  void EndOfInterrupt(int line, bool rotate);
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);

  // The registers.
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_ = 0xFF;  // everything masked until the BIOS programs it
  uint8_t vector_base_ = 0x08;

  // The input wires as last seen: a request latches on a rise only.
  uint8_t input_levels_ = 0;
  // Rotation: line (rank + priority_offset_) & 7 has priority rank `rank`,
  // so 0 gives line 0 the highest priority.
  uint8_t priority_offset_ = 0;
  // Which ICW the next data-port write is: 0 none (initialised), 2, 3 or 4.
  int next_icw_ = 0;
  bool single_ = false;       // ICW1 SNGL: no ICW3 follows
  bool expect_icw4_ = false;  // ICW1 IC4
  bool auto_eoi_ = false;     // ICW4 AEOI: acknowledge sets no in-service bit
  bool rotate_on_auto_eoi_ = false;
  bool read_isr_ = false;  // OCW3: command-port reads give ISR instead of IRR
};

// The master and slave wired as on an AT, as one port device on 20h-21h and
// A0h-A1h, and as the processor's interrupt controller.
class PicPair final : public InterruptController, public PortDevice {
 public:
  static constexpr uint16_t kMasterPort = 0x20;
  static constexpr uint16_t kSlavePort = 0xA0;
  static constexpr int kCascadeLine = 2;

  // An IRQ wire, 0..15, at its new level (devices call this on each change).
  // IRQ 2 of the bus arrives on IRQ 9, as on an AT.
  void SetIrqLevel(int irq, bool level);

  bool InterruptPending() override;
  uint8_t AcknowledgeInterrupt() override;

  uint8_t ReadPort(uint16_t port) override;
  void WritePort(uint16_t port, uint8_t value) override;

  // The master chip, as tests look at it.
  Pic8259& Master() { return master_; }

 private:
  // The slave's INT output drives master input 2.
  void Cascade();

  Pic8259 master_;
  Pic8259 slave_;
};

// What the BIOS does at power-on: ICW1 11h, ICW2 08h / 70h, ICW3 04h / 02h,
// ICW4 01h, then masks: master F8h (timer, keyboard and the cascade open),
// slave FFh.
void ProgramPicsAsBios(PicPair& pics);

}  // namespace pc
