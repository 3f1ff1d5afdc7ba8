/*
 * Strips telnet commands from received bytes and doubles 0FFh in sent ones. Filter takes one step
 * of a state machine per byte and carries only the state from call to call, so a command cut off
 * by the end of one read resumes in the next. Escape keeps no state.
 */
#include "pc/host/telnet.h"

namespace pc::host {
namespace {
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kNul = 0x00;
}  // namespace

std::size_t TelnetFilter::Filter(const uint8_t* bytes, std::size_t count, uint8_t* out) {
  std::size_t stored = 0;
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    switch (state_) {
      // The CR itself has already been stored; only its partner is dropped here. Any other byte
      // falls through as ordinary data, so CR CR LF gives two CRs, and an IAC right after a CR
      // still starts a command.
      case State::kCr:
        state_ = State::kData;
        if (b == kNul || b == kLf) break;
        [[fallthrough]];
      case State::kData:
        if (b == kTelnetIac) {
          state_ = State::kIac;
        } else {
          out[stored++] = b;
          if (b == kCr) state_ = State::kCr;
        }
        break;
      case State::kIac:
        if (b == kTelnetIac) {
          out[stored++] = b;
          state_ = State::kData;
        } else if (b == kTelnetWill || b == kTelnetWont || b == kTelnetDo || b == kTelnetDont) {
          state_ = State::kOption;
        } else if (b == kTelnetSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kTelnetIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // IAC IAC inside a subnegotiation is an escaped data byte of it.
        state_ = b == kTelnetSe ? State::kData : State::kSub;
        break;
    }
  }
  return stored;
}

void TelnetFilter::Escape(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kTelnetIac) out.push_back(kTelnetIac);
  }
}

}  // namespace pc::host
