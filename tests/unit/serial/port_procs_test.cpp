// The port-procedure table, error reporting, the registry's exit procedure
// and the door-side operations.
#include "serial/port_procs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/machine_fixture.h"
#include "pc/runtime/heap.h"
#include "pc/runtime/runtime.h"
#include "serial/uart_interrupt.h"
#include "serial/uart_setup.h"

namespace {

// Exercises the layer between door code and a serial driver: the PortProcs table, error reporting,
// the port registry and the small helpers on top. The fixture boots a machine and then runs
// PortProcsStartUp, which leaves the table with no driver, so a test that needs one calls
// UartDriverStartUp or replaces a slot itself. Results come back through the global PortStatus,
// and the ports are bare ComPort records whose fields the tests set by hand. The registry test
// uses no fixture and sets up the exit chain itself.
class PortProcsTest : public qs_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    PortProcsStartUp();
  }
  ComPort port_;
};

TEST_F(PortProcsTest, EverySlotButReportErrorSaysNoDriverAndAnswersZero) {
  ComPort* p = &port_;
  // The open slots take the pointer by reference, and it must still be nil after they fail.
  ComPort* nil_port = nullptr;
  PortProcTable& t = PortProcs;
  int32_t baud = 0;
  uint8_t a = 0, b = 0, c = 0;
  bool x = false, y = false;
  char ch = 0;
  uint16_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
  UartState state;
  // Each entry calls one slot and gives back what it returned (0 for none).
  const std::vector<std::pair<std::string, std::function<int()>>> slots = {
      {"OpenPort", [&] { return t.OpenPort(nil_port, 0, 2400, 0, 8, 1, 100, 100, 0), 0; }},
      {"InitPort", [&] { return t.InitPort(nil_port, 0, 100, 100), 0; }},
      {"ClosePort", [&] { return t.ClosePort(p), 0; }},
      {"SetLine", [&] { return t.SetLine(p, 2400, 0, 8, 1), 0; }},
      {"GetLine", [&] { return t.GetLine(p, baud, a, b, c, true), 0; }},
      {"SetModem", [&] { return t.SetModem(p, true, true), 0; }},
      {"GetModem", [&] { return t.GetModem(p, x, y), 0; }},
      {"GetChar", [&] { return t.GetChar(p, ch), 0; }},
      {"PeekChar", [&] { return t.PeekChar(p, ch, 1), 0; }},
      {"PutChar", [&] { return t.PutChar(p, 'A'), 0; }},
      {"StartTransmit", [&] { return t.StartTransmit(p), 0; }},
      {"CharReady", [&] { return static_cast<int>(t.CharReady(p)); }},
      {"TransmitReady", [&] { return static_cast<int>(t.TransmitReady(p)); }},
      {"SendBreak", [&] { return t.SendBreak(p), 0; }},
      {"ActivatePort", [&] { return t.ActivatePort(p, true), 0; }},
      {"DeactivatePort", [&] { return t.DeactivatePort(p, true), 0; }},
      {"SaveUartState", [&] { return t.SaveUartState(p, state), 0; }},
      {"RestoreUartState", [&] { return t.RestoreUartState(p, state), 0; }},
      {"GetLineStatus", [&] { return static_cast<int>(t.GetLineStatus(p)); }},
      {"GetModemStatus", [&] { return static_cast<int>(t.GetModemStatus(p)); }},
      {"SetHardwareFlow", [&] { return t.SetHardwareFlow(p, true, 50, 20, 1), 0; }},
      {"HardwareFlowState", [&] { return static_cast<int>(t.HardwareFlowState(p)); }},
      {"SetSoftwareFlow", [&] { return t.SetSoftwareFlow(p, true, 50, 20, 3), 0; }},
      {"SoftwareFlowState", [&] { return static_cast<int>(t.SoftwareFlowState(p)); }},
      {"SetFlowChars", [&] { return t.SetFlowChars(p, 17, 19, true), 0; }},
      {"BufferStatus", [&] { return t.BufferStatus(p, w1, w2, w3, w4), 0; }},
      {"FlushBuffers", [&] { return t.FlushBuffers(p, true, true), 0; }},
      {"SetPortTableEntry", [&] { return t.SetPortTableEntry(0, 0x3F8, 4, 0x0C), 0; }},
  };
  // A slot added to the table above has to be counted here too.
  ASSERT_EQ(slots.size(), 28u);
  for (const auto& [name, call] : slots) {
    SCOPED_TRACE(name);
    // Cleared before each call, so a code left by the slot before cannot pass for this one's.
    PortStatus = 0;
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(PortStatus, serial_codes::kNoDriver);
  }
  EXPECT_EQ(nil_port, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  // The OR is zero only if all four of BufferStatus's results are zero.
  EXPECT_EQ(w1 | w2 | w3 | w4, 0);
  // The one slot that needs no driver reports as usual.
  t.ReportError(p, 12921);
  EXPECT_EQ(PortStatus, 12921);
}

struct HookCall {
  void* data = nullptr;
  uint16_t code = 0;
  int calls = 0;
};
HookCall g_hook;
// Has the signature of ErrorHook, and keeps the last call's arguments and the number of calls.
void RecordHook(void* data, uint16_t code) {
  g_hook.data = data;
  g_hook.code = code;
  ++g_hook.calls;
}

// Stripping takes 10000 off the code once a hook has been called: 12902 reaches the hook whole and
// leaves 2902 in PortStatus. With the hook but no StripReported, 18903 stays as it is.
TEST_F(PortProcsTest, ReportErrorCallsTheHookThenStripsWhenAsked) {
  struct Case {
    bool hook;
    bool strip;
    uint16_t code;
    uint16_t status;
  };
  const Case cases[] = {
      {false, false, 12921, 12921},
      {true, false, 18903, 18903},
      {true, true, 12902, 2902},
      {false, true, 2923, 2923},
  };
  int marker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Reset for each case, so the call count is 0 or 1 and not a running total.
    g_hook = {};
    port_.ErrorHook = c.hook ? &RecordHook : nullptr;
    port_.HookData = &marker;
    port_.StripReported = c.strip;
    ReportError(&port_, c.code);
    EXPECT_EQ(PortStatus, c.status);
    EXPECT_EQ(g_hook.calls, c.hook ? 1 : 0);
    if (c.hook) {
      EXPECT_EQ(g_hook.code, c.code);  // the hook sees the code before it is stripped
      EXPECT_EQ(g_hook.data, &marker);
    }
  }
}

// Clearing with FFFFh leaves only the second-controller bit. The other half checks an ordinary
// mask: 0030h takes bits 4 and 5 out of the default options and leaves 0047h.
TEST_F(PortProcsTest, ClearPortOptionsNeverClearsTheSecondControllerBit) {
  port_.Options = kDefaultOptions | kOptionSecondPic;
  ClearPortOptions(&port_, 0xFFFF);
  EXPECT_EQ(port_.Options, kOptionSecondPic);
  port_.Options = kDefaultOptions;
  ClearPortOptions(&port_, 0x0030);
  EXPECT_EQ(port_.Options, 0x0047);
}

TEST_F(PortProcsTest, CarrierDetectedKeepsDeltasAndReadModemStatusClearsThemOnce) {
  UartDriverStartUp();                     // GetModemStatus gives the kept byte
  port_.ModemStatus = 0x80 | 0x30 | 0x0B;  // DCD, DSR, CTS high; three deltas sticky
  EXPECT_TRUE(CarrierDetected(&port_));
  EXPECT_EQ(port_.ModemStatus, 0xBB);
  // The mask names the bits to keep. The read returns the byte as it was, BBh, and then stores BBh
  // & F0h = B0h, which is what the second read sees.
  EXPECT_EQ(ReadModemStatus(&port_, 0xF0), 0xBB);
  EXPECT_EQ(ReadModemStatus(&port_, 0xF0), 0xB0);
  port_.ModemStatus = 0x30;
  EXPECT_FALSE(CarrierDetected(&port_));
}

TEST_F(PortProcsTest, ReadModemStatusPutsTheInterruptFlagBackAsItWas) {
  UartDriverStartUp();
  // Both states are needed: code that simply enabled interrupts at its end would pass with the
  // flag on and fail with it off.
  for (bool enabled : {true, false}) {
    if (enabled) {
      pc::EnableInterrupts();
    } else {
      pc::DisableInterrupts();
    }
    ReadModemStatus(&port_, 0xFF);
    EXPECT_EQ(pc::InterruptsEnabled(), enabled);
  }
  // The loop ends with interrupts off, so they are turned on again here.
  pc::EnableInterrupts();
}

struct ModemCall {
  bool dtr;
  bool rts;
};
std::vector<ModemCall> g_modem_calls;
// Stands in for a driver's SetModem and keeps the two levels it is asked for.
void RecordSetModem(ComPort*, bool dtr, bool rts) {
  g_modem_calls.push_back({dtr, rts});
}

// SetModem takes both lines at once, so SetDtr and SetRts must take the other one from the port's
// ModemControl, where bit 0 is DTR and bit 1 is RTS. With 0Ah, RTS is up and DTR down, and
// SetDtr(true) must ask for both up. Bit 3 is set in all the rows and has no part in the result.
TEST_F(PortProcsTest, SetDtrAndSetRtsKeepTheOtherLine) {
  struct Case {
    uint8_t mcr;
    bool dtr_op;  // SetDtr, else SetRts
    bool on;
    bool want_dtr;
    bool want_rts;
  };
  const Case cases[] = {
      {0x0A, true, true, true, true},     // RTS up stays up
      {0x08, true, true, true, false},    // RTS down stays down
      {0x0B, true, false, false, true},   // DTR dropped alone
      {0x09, false, true, true, true},    // DTR up stays up
      {0x0B, false, false, true, false},  // RTS dropped alone
      {0x08, false, true, false, true},
  };
  PortProcs.SetModem = &RecordSetModem;
  for (const Case& c : cases) {
    g_modem_calls.clear();
    port_.ModemControl = c.mcr;
    if (c.dtr_op) {
      SetDtr(&port_, c.on);
    } else {
      SetRts(&port_, c.on);
    }
    ASSERT_EQ(g_modem_calls.size(), 1u);
    EXPECT_EQ(g_modem_calls[0].dtr, c.want_dtr);
    EXPECT_EQ(g_modem_calls[0].rts, c.want_rts);
  }
}

std::vector<std::string> g_exit_events;
ComPort g_ports[3];
// The port's number is its distance from g_ports, so this works only for elements of that array.
// The parameter is a reference so that the caller's own pointer can be cleared.
void RecordClose(ComPort*& port) {
  g_exit_events.push_back("close " + std::to_string(port - g_ports));
  // Closing through the registry entry itself clears it.
  port = nullptr;
}
// Sets no link of its own, so the nil ExitProc at the end of the test shows that the chain takes a
// procedure off before calling it.
void EarlierExitProc() {
  g_exit_events.push_back("earlier");
}

TEST(PortRegistryExit, ClosesOpenPortsInEntryOrderThenRunsTheEarlierProcedure) {
  pc::ResetRuntime();
  g_exit_events.clear();
  // Must come before PortProcsStartUp, which puts the registry's exit procedure in front of
  // whatever is installed by then.
  pc::ExitProc = &EarlierExitProc;
  PortProcsStartUp();
  for (ComPort& p : g_ports) p.CloseProc = &RecordClose;
  PortRegistry[1] = &g_ports[0];
  PortRegistry[2] = &g_ports[1];
  PortRegistry[7] = &g_ports[2];  // entries in between are nil and skipped
  pc::RunExitChain();
  EXPECT_EQ(g_exit_events, (std::vector<std::string>{"close 0", "close 1", "close 2", "earlier"}));
  for (ComPort* entry : PortRegistry) EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(pc::ExitProc, nullptr);
}

TEST(PortRangeHelpers, InRangeIncludesBothEnds) {
  struct Case {
    uint16_t value;
    bool in;
  };
  // The limits are 10 and 65521, and the rows take each limit and the value just outside it.
  const Case cases[] = {{10, true}, {65521, true}, {9, false}, {65522, false}, {1000, true}};
  for (const Case& c : cases) EXPECT_EQ(InRange(c.value, 10, 65521), c.in) << c.value;
}

TEST_F(PortProcsTest, AllocateCheckedFailsVisiblyAndFreeAndClearUndoesIt) {
  uint32_t free_before = pc::HeapFreeTotal();
  // Starts as a non-nil value that is never followed, so the nil below proves that a failed
  // allocation wrote to the pointer.
  void* block = reinterpret_cast<void*>(1);
  // One byte more than the whole free total cannot fit, however the heap is divided.
  EXPECT_FALSE(AllocateChecked(block, pc::HeapFreeTotal() + 1));
  EXPECT_EQ(block, nullptr);
  EXPECT_TRUE(AllocateChecked(block, 100));
  EXPECT_NE(block, nullptr);
  EXPECT_LT(pc::HeapFreeTotal(), free_before);
  FreeAndClear(block, 100);
  EXPECT_EQ(block, nullptr);
  FreeAndClear(block, 100);  // nil is a no-op
  // Equal totals show that the first free gave back the full block and the second, on nil, added
  // nothing.
  EXPECT_EQ(pc::HeapFreeTotal(), free_before);
}

}  // namespace
