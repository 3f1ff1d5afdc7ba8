// The telnet layer of a line whose caller's client talks telnet to the door
// (a tcp line, or a board that hands over the caller's raw telnet socket).
// The door is the server. At connect it offers what BBS telnet servers
// offer, so that a client leaves its line mode and local echo: WILL ECHO,
// WILL SUPPRESS-GO-AHEAD, and BINARY in both directions. Every other option
// is refused (WONT for a DO, DONT for a WILL). Options are negotiated by the
// rules of RFC 1143 (the "Q method" without its queue bit), so a request is
// answered only when it changes an option's state, and no exchange ever
// loops, whatever the client sends or repeats.
//
// What arrives:
//   IAC IAC                 one 0FFh data byte
//   IAC WILL|WONT|DO|DONT x a negotiation, answered as above
//   IAC SB ... IAC SE       dropped, however long
//   IAC x                   dropped (two bytes: NOP, GA, AYT, ...)
//   CR NUL, CR LF           CR (the NVT end of line; the door wants the CR),
//                           except for a relayed child (SetRelaying)
// What is sent has 0FFh doubled. The server keeps its state between calls,
// so a command or a CR pair split across two reads is still recognised.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::host {

inline constexpr uint8_t kTelnetIac = 0xFF;
inline constexpr uint8_t kTelnetDont = 0xFE;
inline constexpr uint8_t kTelnetDo = 0xFD;
inline constexpr uint8_t kTelnetWont = 0xFC;
inline constexpr uint8_t kTelnetWill = 0xFB;
inline constexpr uint8_t kTelnetSb = 0xFA;
inline constexpr uint8_t kTelnetSe = 0xF0;

inline constexpr uint8_t kTelnetBinary = 0x00;
inline constexpr uint8_t kTelnetEcho = 0x01;
inline constexpr uint8_t kTelnetSuppressGoAhead = 0x03;

class TelnetServer {
 public:
  // Appends the opening offer to replies and notes the options as asked.
  void Offer(std::vector<uint8_t>& replies);
  // Filters count received bytes into out (room for count bytes: the result
  // is never longer) and appends the answers to negotiations to replies.
  // Returns how many data bytes were stored.
  std::size_t Filter(const uint8_t* bytes, std::size_t count, uint8_t* out,
                     std::vector<uint8_t>& replies);

  // Whether an option is on: for the door's side (WILL agreed) and for the
  // client's (DO agreed). The door needs only the client's; tests check both.
  bool OursOn(uint8_t option) const { return ours_[option] == OptionState::kYes; }
  bool TheirsOn(uint8_t option) const { return theirs_[option] == OptionState::kYes; }

  // While a child is relayed, CR NUL and CR LF from a client that sends in
  // binary mode pass as the data they are: a binary transfer needs them, and
  // the NVT's end-of-line rules do not hold in binary mode (RFC 856).
  void SetRelaying(bool on) { relaying_ = on; }

  // Appends bytes to out with every 0FFh doubled.
  static void Escape(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out);
  // How many bytes one data byte takes on the wire.
  static std::size_t EscapedSize(uint8_t byte) { return byte == kTelnetIac ? 2 : 1; }

 private:
  enum class State {
    kData,
    kCr,      // a CR passed: a NUL or LF right after it is dropped
    kIac,     // IAC seen
    kOption,  // IAC WILL/WONT/DO/DONT seen: the option byte comes next
    kSub,     // inside IAC SB ...
    kSubIac,  // IAC inside a subnegotiation: SE ends it
  };
  // One side of one option, RFC 1143's states.
  enum class OptionState : uint8_t { kNo, kYes, kWantNo, kWantYes };

  void Negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies);

  State state_ = State::kData;
  uint8_t verb_ = 0;  // the WILL/WONT/DO/DONT whose option byte comes next
  bool relaying_ = false;
  std::array<OptionState, 256> ours_{};
  std::array<OptionState, 256> theirs_{};
};

}  // namespace pc::host
