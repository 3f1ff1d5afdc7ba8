#include "pc/host/line/telnet.h"

#include "base/ascii.h"

namespace pc::host {
namespace {
using ascii::kCr;
using ascii::kLf;
using ascii::kNul;

// The options the door performs itself: it echoes what the caller types,
// sends no go-aheads, and sends 8-bit data.
bool WeAgreeToDo(uint8_t option) {
  return option == kTelnetEcho || option == kTelnetSuppressGoAhead || option == kTelnetBinary;
}
// The options the door lets the client perform. Echo is not among them: a
// client echoing the door's output back would loop.
bool WeAgreeToLet(uint8_t option) {
  return option == kTelnetBinary || option == kTelnetSuppressGoAhead;
}

void Send(std::vector<uint8_t>& replies, uint8_t verb, uint8_t option) {
  replies.push_back(kTelnetIac);
  replies.push_back(verb);
  replies.push_back(option);
}

}  // namespace

void TelnetServer::Offer(std::vector<uint8_t>& replies) {
  for (uint8_t option : {kTelnetEcho, kTelnetSuppressGoAhead, kTelnetBinary}) {
    if (ours_[option] != OptionState::kNo) continue;
    ours_[option] = OptionState::kWantYes;
    Send(replies, kTelnetWill, option);
  }
  if (theirs_[kTelnetBinary] == OptionState::kNo) {
    theirs_[kTelnetBinary] = OptionState::kWantYes;
    Send(replies, kTelnetDo, kTelnetBinary);
  }
}

// RFC 1143, section 7, for a side without the queue bit: a request for the
// state an option is already in (or is being asked into) gets no answer,
// which is what ends every exchange.
void TelnetServer::Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies) {
  const bool enable = verb == kTelnetWill || verb == kTelnetDo;
  const bool theirs = verb == kTelnetWill || verb == kTelnetWont;
  OptionState& state = theirs ? theirs_[option] : ours_[option];
  const uint8_t agree = theirs ? kTelnetDo : kTelnetWill;
  const uint8_t refuse = theirs ? kTelnetDont : kTelnetWont;
  switch (state) {
    case OptionState::kNo:
      if (!enable) break;
      if (theirs ? WeAgreeToLet(option) : WeAgreeToDo(option)) {
        state = OptionState::kYes;
        Send(replies, agree, option);
      } else {
        Send(replies, refuse, option);
      }
      break;
    case OptionState::kYes:
      if (enable) break;
      state = OptionState::kNo;
      Send(replies, refuse, option);
      break;
    case OptionState::kWantNo:
      // Either answer ends our request to turn it off; an enable here is
      // the peer's error, and the option stays off.
      state = OptionState::kNo;
      break;
    case OptionState::kWantYes:
      state = enable ? OptionState::kYes : OptionState::kNo;
      break;
  }
}

std::size_t TelnetServer::Filter(const uint8_t* bytes, std::size_t count, uint8_t* out,
                                 std::vector<uint8_t>& replies) {
  std::size_t stored = 0;
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    switch (state_) {
      case State::kCr:
        state_ = State::kData;
        if (b == kNul || b == kLf) break;
        [[fallthrough]];
      case State::kData:
        if (b == kTelnetIac) {
          state_ = State::kIac;
        } else {
          out[stored++] = b;
          if (b == kCr && !(relaying_ && TheirsOn(kTelnetBinary))) state_ = State::kCr;
        }
        break;
      case State::kIac:
        if (b == kTelnetIac) {
          out[stored++] = b;
          state_ = State::kData;
        } else if (b == kTelnetWill || b == kTelnetWont || b == kTelnetDo || b == kTelnetDont) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kTelnetSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;
        }
        break;
      case State::kOption:
        Negotiate(verb_, b, replies);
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

void TelnetServer::Escape(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kTelnetIac) out.push_back(kTelnetIac);
  }
}

}  // namespace pc::host
