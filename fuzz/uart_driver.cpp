// The UART driver with its interrupt handler, against the UART and 8259
// models, on a line whose far end the input plays: bytes arriving with or
// without line errors, alone or in bursts faster than the handler runs,
// modem-line changes, back-pressure, and the program's calls in between
// (GetChar, PeekChar, PutChar, flow control, line settings, flushes,
// break, close and reopen).
//
// Input: byte 0 (bits 0-1: UART kind, bit 2: paced at the line speed),
// byte 1 and 2 (receive and transmit ring sizes, 10 more than the byte),
// then operations, each an op byte and its operand (see Apply).
//
// Proves: no crash, hang or undefined behaviour on any line traffic; the
// rings' counts and pointers always agree and stay inside the rings; the
// program receives only bytes that arrived, in the order they arrived,
// none twice; the line carries only bytes the program sent, in order (and
// any XON or XOFF in force while software flow control was on, and the
// break's NUL); and, without flow
// control, flushes or breaks, everything sent reaches the line once it
// drains.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "pc/core/scheduler.h"
#include "pc/serial/serial_devices.h"
#include "serial/flow_control.h"
#include "serial/port_procs.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_line.h"
#include "serial/uart_setup.h"

namespace {

constexpr uint64_t kStepNanos = 100'000;  // 0.1 ms of machine time per step

struct World {
  qs_fuzz::SteppingClock* clock = nullptr;
  qs_fuzz::FuzzLine* line = nullptr;
  pc::SerialDevices* devices = nullptr;
  const uint8_t* ops = nullptr;
  std::size_t ops_size = 0;
  uint16_t in_size = 0;
  uint16_t out_size = 0;
  ComPort* port = nullptr;

  // Bytes the line delivered and the program has not taken yet (oldest
  // first), and bytes the program handed over that the line has not shown.
  std::deque<uint8_t> arrived;
  std::deque<uint8_t> sent;
  std::size_t output_checked = 0;
  // Anything that makes the line carry bytes the program did not put, or
  // not carry bytes it did.
  bool flow_chars = false;
  // Every character that was XON or XOFF while software flow control was on:
  // one queued then may reach the line after a later SetFlowChars, or after
  // a close and reopen, and the driver is right to send it.
  std::array<bool, 256> flow_chars_in_force{};
  bool breaks = false;
  bool unsent_dropped = false;
  bool hardware_flow = false;
  bool paced = false;
};
World w;

void Run(int steps) {
  for (int i = 0; i < steps; ++i) {
    w.clock->Advance(kStepNanos);
    w.devices->Service();
    pc::Step();
  }
}

void CheckRing(const uint8_t* buf, const uint8_t* head, const uint8_t* tail, const uint8_t* end,
               uint16_t size, uint16_t count) {
  QS_FUZZ_CHECK(end == buf + size);
  QS_FUZZ_CHECK(head >= buf && head < end);
  QS_FUZZ_CHECK(tail >= buf && tail < end);
  QS_FUZZ_CHECK(count <= size);
  QS_FUZZ_CHECK(static_cast<uint16_t>((head - tail + size) % size) == count % size);
}

void CheckPort() {
  ComPort* p = w.port;
  if (p == nullptr) return;
  CheckRing(p->InBuf, p->InHead, p->InTail, p->InEnd, p->InSize, p->InCount);
  CheckRing(p->OutBuf, p->OutHead, p->OutTail, p->OutEnd, p->OutSize, p->OutCount);
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  BufferStatus(p, in_free, out_free, in_used, out_used);
  QS_FUZZ_CHECK(in_free + in_used == p->InSize && out_free + out_used == p->OutSize);

  // What reached the line since the last look: each byte the next one the
  // program sent, or a byte flow control or a break may put there.
  const std::vector<uint8_t>& out = w.line->output;
  for (; w.output_checked < out.size(); ++w.output_checked) {
    const uint8_t b = out[w.output_checked];
    const bool extra = (w.flow_chars && w.flow_chars_in_force[b]) || (w.breaks && b == 0);
    if (extra) {
      // It may as well be the program's own byte of that value.
      if (!w.sent.empty() && w.sent.front() == b) w.sent.pop_front();
      continue;
    }
    // Bytes dropped unsent by a flush or close are skipped over.
    while (!w.sent.empty() && w.sent.front() != b && w.unsent_dropped) w.sent.pop_front();
    QS_FUZZ_CHECK(!w.sent.empty() && w.sent.front() == b);
    w.sent.pop_front();
  }
}

// While software flow control is on, the XON and XOFF of now may reach the
// line, now or later.
void NoteFlowChars() {
  if (w.port == nullptr || w.port->SwFlowOptions == 0) return;
  w.flow_chars_in_force[static_cast<uint8_t>(w.port->XonChar)] = true;
  w.flow_chars_in_force[static_cast<uint8_t>(w.port->XoffChar)] = true;
}

void Take() {
  if (!CharReady(w.port)) return;
  char ch = 0;
  GetChar(w.port, ch);
  const uint8_t b = static_cast<uint8_t>(ch);
  // Bytes may be lost (overrun, full ring) or taken by flow control, never
  // made up or reordered.
  while (!w.arrived.empty() && w.arrived.front() != b) w.arrived.pop_front();
  QS_FUZZ_CHECK(!w.arrived.empty());
  w.arrived.pop_front();
}

void Open() {
  PortProcs.InitPort(w.port, 0, w.in_size, w.out_size);
  QS_FUZZ_CHECK(PortStatus == 0 && w.port != nullptr);
}

void Arrive(uint8_t b, pc::ReceiveError error) {
  w.devices->UartAt(0).InjectReceived(b, error);
  w.arrived.push_back(b);
}

constexpr std::array<int32_t, 8> kSpeeds = {300, 1200, 2400, 9600, 19200, 38400, 115200, 0};
constexpr std::array<pc::ReceiveError, 4> kErrors = {
    pc::ReceiveError::kNone, pc::ReceiveError::kParity, pc::ReceiveError::kFraming,
    pc::ReceiveError::kBreak};

void Apply(uint8_t op, uint8_t x) {
  ComPort* p = w.port;
  switch (op % 20) {
    case 0:
      Run(1 + x % 16);
      break;
    case 1:
      Arrive(x, pc::ReceiveError::kNone);
      Run(1);
      break;
    case 2: {
      PutChar(p, static_cast<char>(x));
      if (PortStatus == 0) w.sent.push_back(x);
      break;
    }
    case 3:
      Take();
      break;
    case 4:
      w.line->modem_inputs = x & 0xF0;
      Run(1);
      break;
    case 5:
      // The line drains: it takes everything and time passes.
      w.line->refusals = 0;
      Run(64);
      break;
    case 6: {
      const uint16_t stop_at = static_cast<uint16_t>(10 + (x & 0x0F) * p->InSize / 16);
      SetSoftwareFlow(p, (x & 0x80) != 0, stop_at, static_cast<uint16_t>(10 + (x & 0x30)),
                      static_cast<uint8_t>((x >> 5) & 3));
      if ((x & 0x80) != 0) w.flow_chars = true;
      NoteFlowChars();
      break;
    }
    case 7: {
      const uint16_t stop_at = static_cast<uint16_t>(10 + (x & 0x0F) * p->InSize / 16);
      SetHardwareFlow(p, (x & 0x80) != 0, stop_at, 10, static_cast<uint16_t>(x * 0x45 & 0xFF));
      if ((x & 0x80) != 0) w.hardware_flow = true;
      break;
    }
    case 8: {
      char ch = 0;
      PeekChar(p, ch, x);
      if (PortStatus == 0) {
        // The byte PeekChar shows is one that arrived.
        QS_FUZZ_CHECK(std::find(w.arrived.begin(), w.arrived.end(), static_cast<uint8_t>(ch)) !=
                      w.arrived.end());
      }
      break;
    }
    case 9:
      Arrive(x, kErrors[x >> 6]);
      Run(1);
      break;
    case 10:
      FlushBuffers(p, (x & 1) != 0, (x & 2) != 0);
      if ((x & 2) != 0) w.unsent_dropped = true;
      break;
    case 11:
      w.breaks = true;
      w.line->refusals = 0;
      SendBreak(p);
      break;
    case 12:
      w.line->refusals = x % 8;
      break;
    case 13:
      SetLine(p, kSpeeds[x & 7], static_cast<uint8_t>((x >> 3) % 6),
              static_cast<uint8_t>(4 + (x >> 5) % 6), static_cast<uint8_t>(1 + (x >> 6) % 3));
      break;
    case 14:
      SetModem(p, (x & 1) != 0, (x & 2) != 0);
      Run(1);
      break;
    case 15:
      (void)GetLineStatus(p);
      (void)GetModemStatus(p);
      break;
    case 16:
      // Close and reopen: what was queued is gone.
      w.line->refusals = 0;
      PortProcs.ClosePort(w.port);
      QS_FUZZ_CHECK(w.port == nullptr);
      w.unsent_dropped = true;
      w.arrived.clear();
      Open();
      break;
    case 17:
      // A burst: bytes arrive faster than the handler runs.
      for (int i = 0; i < 1 + (x & 31); ++i) Arrive(static_cast<uint8_t>(x + i), kErrors[0]);
      Run(1);
      break;
    case 18:
      SetFlowChars(p, static_cast<char>(x), static_cast<char>(x ^ 0x02), (x & 0x80) != 0);
      NoteFlowChars();
      break;
    default:
      while (CharReady(p)) Take();
      break;
  }
}

void Body() {
  Open();
  for (std::size_t i = 0; i + 1 < w.ops_size; i += 2) {
    Apply(w.ops[i], w.ops[i + 1]);
    CheckPort();
  }
  // Let everything drain (at the line's pace, a slow line may need long).
  w.line->refusals = 0;
  for (int i = 0; i < 64 && w.port->OutCount != 0; ++i) Run(64);
  Run(64);
  CheckPort();
  if (!w.flow_chars && !w.breaks && !w.unsent_dropped && !w.hardware_flow && !w.paced) {
    QS_FUZZ_CHECK(w.port->OutCount == 0);
    QS_FUZZ_CHECK(w.sent.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  qs_fuzz::FreshMachine fresh;
  qs_fuzz::FuzzLine line;
  pc::SerialPortSetting setting = pc::StandardComPort(0, &line);
  setting.kind = static_cast<pc::UartKind>(data[0] & 3);
  setting.pacing = (data[0] & 4) != 0 ? pc::LinePacing::kCharacterTime : pc::LinePacing::kImmediate;
  std::unique_ptr<pc::SerialDevices> devices =
      pc::InstallSerialDevices(fresh.Clock(), std::span(&setting, 1));
  PortProcsStartUp();
  UartDriverStartUp();

  w = World{};
  w.clock = &fresh.Clock();
  // 20 microseconds pass at each look at the clock, so waits on the
  // transmitter end at any line speed.
  w.clock->step_nanos = 20000;
  w.line = &line;
  w.devices = devices.get();
  w.in_size = static_cast<uint16_t>(10 + data[1]);
  w.out_size = static_cast<uint16_t>(10 + data[2]);
  w.paced = setting.pacing == pc::LinePacing::kCharacterTime;
  w.ops = data + 3;
  w.ops_size = size - 3;
  // The exit chain closes the port.
  QS_FUZZ_CHECK(pc::RunUntilHalt(Body) == -1);
  pc::UninstallSerialDevices(*devices);
  return 0;
}
