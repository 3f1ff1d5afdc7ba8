// The caller's end of an emulated serial line, as the unit tests, the fuzz
// targets and the benchmarks script it: bytes the far end sends (at once,
// or each from a time of its own), what the UART sent, the modem inputs it
// reports, back-pressure, and what the UART drove on DTR, RTS and the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/serial/uart.h"

namespace qs_test {

class ScriptedLine final : public pc::SerialLine {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  // Bytes that have arrived first, then the timed ones whose time has come.
  std::size_t Receive(uint8_t* bytes, std::size_t max) override {
    std::size_t n = 0;
    while (n < max && !input.empty()) {
      bytes[n++] = input.front();
      input.pop_front();
    }
    while (n < max && !timed_input.empty() && timed_input.front().first <= Now()) {
      bytes[n++] = timed_input.front().second;
      timed_input.pop_front();
    }
    return n;
  }
  std::size_t Transmit(const uint8_t* bytes, std::size_t count) override {
    if (refusals > 0) {
      --refusals;
      return 0;
    }
    const std::size_t taken = std::min(count, transmit_room);
    if (transmit_room != kUnlimited) transmit_room -= taken;
    if (keep_output) output.insert(output.end(), bytes, bytes + taken);
    if (taken > 0) {
      if (sent == 0) first_transmit_nanos = Now();
      last_transmit_nanos = Now();
    }
    sent += taken;
    return taken;
  }
  uint8_t ModemInputs() override { return modem_inputs; }
  void SetModemOutputs(bool dtr, bool rts) override { modem_outputs.push_back({dtr, rts}); }
  void SetFormat(uint32_t divisor, uint8_t line_control) override {
    formats.push_back({divisor, line_control});
  }

  void Send(std::string_view bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  void Send(std::initializer_list<uint8_t> bytes) { input.insert(input.end(), bytes); }
  // Bytes that arrive at `at_nanos` on the line's clock (see now).
  void SendAt(uint64_t at_nanos, std::string_view bytes) {
    for (char c : bytes) timed_input.emplace_back(at_nanos, static_cast<uint8_t>(c));
  }
  // Nothing more is to come.
  bool InputDone() const { return input.empty() && timed_input.empty(); }

  struct ModemOutputs {
    bool dtr = false;
    bool rts = false;
    friend bool operator==(const ModemOutputs&, const ModemOutputs&) = default;
  };
  struct Format {
    uint32_t divisor = 0;
    uint8_t line_control = 0;
  };

  // The far end's side.
  std::deque<uint8_t> input;
  std::deque<std::pair<uint64_t, uint8_t>> timed_input;  // (time, byte), in time order
  // The clock timed input and the transmit times go by; none: 0.
  std::function<uint64_t()> now;
  uint8_t modem_inputs = pc::kLineCts | pc::kLineDsr | pc::kLineDcd;
  // Bytes it takes from now on (kUnlimited: all), and transmit attempts it
  // refuses whole before that.
  std::size_t transmit_room = kUnlimited;
  int refusals = 0;

  // What the UART did.
  std::vector<uint8_t> output;  // while keep_output
  bool keep_output = true;
  uint64_t sent = 0;  // bytes taken
  uint64_t first_transmit_nanos = 0;
  uint64_t last_transmit_nanos = 0;
  std::vector<ModemOutputs> modem_outputs;  // at each change
  std::vector<Format> formats;              // at each change

 private:
  uint64_t Now() const { return now ? now() : 0; }
};

}  // namespace qs_test
