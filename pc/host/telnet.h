// The telnet layer of a line whose board hands the door the caller's raw
// telnet socket. The door negotiates nothing (the board already did, and a
// client that asks gets no answer, which telnet clients accept); it only
// keeps the protocol's commands out of the data:
//   IAC IAC                 one 0FFh data byte
//   IAC WILL|WONT|DO|DONT x dropped (three bytes)
//   IAC SB ... IAC SE       dropped, however long
//   IAC x                   dropped (two bytes: NOP, GA, AYT, ...)
//   CR NUL, CR LF           CR (the NVT end of line; the door wants the CR)
// What is sent has 0FFh doubled. The filter keeps its state between calls,
// so a command or a CR pair split across two reads is still recognised.
#pragma once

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

class TelnetFilter {
 public:
  // Filters count received bytes into out (room for count bytes: the result
  // is never longer). Returns how many data bytes were stored.
  std::size_t Filter(const uint8_t* bytes, std::size_t count, uint8_t* out);
  void Reset() { state_ = State::kData; }

  // Appends bytes to out with every 0FFh doubled.
  static void Escape(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& out);
  // How many bytes one data byte takes on the wire.
  static std::size_t EscapedSize(uint8_t byte) { return byte == kTelnetIac ? 2 : 1; }

 private:
  enum class State {
    kData,
    kCr,      // a CR passed: a NUL or LF right after it is dropped
    kIac,     // IAC seen
    kOption,  // IAC WILL/WONT/DO/DONT seen: the option byte is dropped
    kSub,     // inside IAC SB ...
    kSubIac,  // IAC inside a subnegotiation: SE ends it
  };
  State state_ = State::kData;
};

}  // namespace pc::host
