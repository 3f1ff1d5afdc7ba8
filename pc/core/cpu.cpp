#include "pc/core/cpu.h"

#include <array>
#include <vector>

namespace pc {

namespace detail {
bool g_interrupt_flag = true;
}  // namespace detail
namespace {

struct RegisteredHandler {
  FarPtr address;
  InterruptHandler fn;
};

struct CpuState {
  // True while a hardware interrupt's handler runs, so delivery does not
  // nest even if a handler turns the flag back on.
  bool in_delivery = false;
  std::vector<RegisteredHandler> handlers;
  // What each vector last led to, so that delivery looks the handler up
  // only when the vector has changed; emptied when a handler is added.
  std::array<RegisteredHandler, 256> resolved{};
  InterruptController* controller = nullptr;
};

constinit CpuState g_state;

CpuState& State() {
  return g_state;
}

FarPtr VectorAddress(uint8_t number) {
  return FarPtr{0x0000, static_cast<uint16_t>(number * 4)};
}

}  // namespace

FarPtr ReadVector(uint8_t number) {
  FarPtr at = VectorAddress(number);
  return FarPtr{ReadWord(FarPtr{at.segment, static_cast<uint16_t>(at.offset + 2)}), ReadWord(at)};
}

void WriteVector(uint8_t number, FarPtr handler) {
  FarPtr at = VectorAddress(number);
  WriteWord(at, handler.offset);
  WriteWord(FarPtr{at.segment, static_cast<uint16_t>(at.offset + 2)}, handler.segment);
}

FarPtr RegisterHandler(InterruptHandler fn, uint16_t code_segment) {
  CpuState& s = State();
  for (const RegisteredHandler& h : s.handlers) {
    if (h.fn == fn && h.address.segment == code_segment) return h.address;
  }
  // Handlers sit 16 bytes apart from offset 100h, as small entry stubs
  // would, the segment's n-th at 100h + 16n (past FFF0h, from 100h again).
  // Counted from the list, which is short: a table by segment would cost
  // the start-up a fresh page for each segment used.
  std::size_t in_segment = 0;
  for (const RegisteredHandler& h : s.handlers) {
    if (h.address.segment == code_segment) ++in_segment;
  }
  constexpr std::size_t kStubsPerSegment = (0x10000 - 0x0100) / 16;
  FarPtr address{code_segment,
                 static_cast<uint16_t>(0x0100 + 16 * (in_segment % kStubsPerSegment))};
  s.handlers.push_back({address, fn});
  s.resolved.fill(RegisteredHandler{});
  return address;
}

InterruptHandler HandlerAt(FarPtr p) {
  for (const RegisteredHandler& h : State().handlers) {
    if (h.address == p) return h.fn;
  }
  return nullptr;
}

void ConnectInterruptController(InterruptController* controller) {
  State().controller = controller;
}

bool InterruptWaiting() {
  CpuState& s = State();
  return s.controller != nullptr && !s.in_delivery && s.controller->InterruptPending();
}

void DeliverInterrupts() {
  CpuState& s = State();
  if (s.controller == nullptr || s.in_delivery) return;
  while (detail::g_interrupt_flag && s.controller->InterruptPending()) {
    uint8_t vector = s.controller->AcknowledgeInterrupt();
    const FarPtr address = ReadVector(vector);
    RegisteredHandler& resolved = s.resolved[vector];
    if (resolved.fn == nullptr || !(resolved.address == address)) {
      resolved = {address, HandlerAt(address)};
    }
    InterruptHandler handler = resolved.fn;
    // The processor pushes the flags and clears IF; IRET pops them.
    bool saved = detail::g_interrupt_flag;
    detail::g_interrupt_flag = false;
    s.in_delivery = true;
    if (handler != nullptr) handler();
    s.in_delivery = false;
    detail::g_interrupt_flag = saved;
  }
}

void ResetCpu() {
  CpuState& s = State();
  detail::g_interrupt_flag = true;
  s.in_delivery = false;
  s.handlers.clear();
  s.resolved.fill(RegisteredHandler{});
  s.controller = nullptr;
}

}  // namespace pc
