#include "pc/serial/uart.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "pc/core/clock.h"
#include "scripted_line.h"

namespace pc {
namespace {

constexpr uint8_t kData = 0, kIer = 1, kIir = 2, kFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                  kScr = 7;

using qs_test::ScriptedLine;

// Bytes 0, 1, 2, ... that the far end has sent.
void SendCount(ScriptedLine& line, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) line.input.push_back(static_cast<uint8_t>(i));
}

class UartTest : public ::testing::Test {
 protected:
  void Make(UartKind kind, LinePacing pacing = LinePacing::kImmediate) {
    uart = std::make_unique<Uart>(kind, line, clock, pacing);
    UartOutputs outputs;
    outputs.interrupt = [](void* test, bool level) {
      auto& self = *static_cast<UartTest*>(test);
      if (level) ++self.rising_edges;
      self.intr_level = level;
    };
    outputs.poll = [](void* test, bool found) {
      static_cast<UartTest*>(test)->polls.push_back(found);
    };
    outputs.context = this;
    uart->Connect(outputs);
  }
  void SetUp() override { Make(UartKind::k16550A); }

  uint8_t In(uint8_t reg) { return uart->Read(reg); }
  void Out(uint8_t reg, uint8_t value) { uart->Write(reg, value); }
  uint8_t IirId() { return In(kIir) & 0x0F; }
  // 8N1 at 9600 bit/s: one character is 10 / 9600 s.
  void Program9600() {
    Out(kLcr, 0x83);
    Out(kData, 12);
    Out(kIer, 0);
    Out(kLcr, 0x03);
  }

  ManualClock clock;
  ScriptedLine line;
  std::unique_ptr<Uart> uart;
  int rising_edges = 0;
  bool intr_level = false;
  std::vector<bool> polls;  // what each LSR or MSR read reported
};

TEST_F(UartTest, PowerOnValuesAndReservedBitsReadZero) {
  for (UartKind kind : {UartKind::k8250B, UartKind::k16450, UartKind::k16550, UartKind::k16550A}) {
    Make(kind);
    EXPECT_EQ(In(kIer), 0x00);
    EXPECT_EQ(In(kIir), 0x01);
    EXPECT_EQ(In(kLcr), 0x00);
    EXPECT_EQ(In(kMcr), 0x00);
    EXPECT_EQ(In(kLsr), 0x60);
    Out(kIer, 0xFF);
    Out(kMcr, 0xEF);
    EXPECT_EQ(In(kIer), 0x0F);
    EXPECT_EQ(In(kMcr), 0x0F);
    EXPECT_EQ(In(kIir) & 0x30, 0);
  }
}

TEST_F(UartTest, KindsDifferInScratchAndFifoIdentification) {
  struct Case {
    UartKind kind;
    uint8_t scratch_after_f0;
    uint8_t iir_fifo_bits_after_c1;
  };
  const Case cases[] = {
      {UartKind::k8250B, 0xFF, 0x00},
      {UartKind::k16450, 0xF0, 0x00},
      {UartKind::k16550, 0xF0, 0x80},
      {UartKind::k16550A, 0xF0, 0xC0},
  };
  for (const Case& c : cases) {
    Make(c.kind);
    Out(kScr, 0xF0);
    EXPECT_EQ(In(kScr), c.scratch_after_f0);
    Out(kFcr, 0xC1);
    EXPECT_EQ(In(kIir) & 0xC0, c.iir_fifo_bits_after_c1);
    Out(kFcr, 0x00);
    EXPECT_EQ(In(kIir) & 0xC0, 0);
  }
}

// All five sources pending at once; each step clears the one IIR reports.
TEST_F(UartTest, IirReportsByPriorityAndEachReadClearsItsSource) {
  Make(UartKind::k16450);
  Out(kMcr, 0x08);
  Out(kIer, 0x0F);  // THRE pending: ETBEI turned on with THR empty
  uart->InjectReceived('A', ReceiveError::kParity);
  line.modem_inputs = kLineCts | kLineDsr;  // carrier drops
  uart->Service();

  struct Step {
    uint8_t expected_iir;
    uint8_t read_register;  // the read that a driver makes for it
  };
  const Step steps[] = {
      {0x06, kLsr},   // line status: LSR read clears PE
      {0x04, kData},  // received data: RBR read
      {0x02, kIir},   // THRE: the IIR read that reports it consumes it
      {0x00, kMsr},   // modem status: MSR read clears DDCD
      {0x01, kIir},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(In(kIir), step.expected_iir);
    In(step.read_register);
  }
  EXPECT_FALSE(uart->InterruptLine());
}

TEST_F(UartTest, IirReadReportingAnotherSourceLeavesThrePending) {
  Out(kMcr, 0x08);
  Out(kIer, 0x07);
  uart->InjectReceived('x', ReceiveError::kFraming);
  EXPECT_EQ(IirId(), 0x06);
  EXPECT_EQ(IirId(), 0x06);  // IIR reads do not clear line status
  In(kLsr);
  EXPECT_EQ(IirId(), 0x04);
  In(kData);
  EXPECT_EQ(IirId(), 0x02);
  EXPECT_EQ(IirId(), 0x01);
}

TEST_F(UartTest, ThreIsRaisedOncePerTransitionToEmpty) {
  Out(kMcr, 0x08);
  Out(kIer, 0x02);
  EXPECT_EQ(rising_edges, 1);
  EXPECT_EQ(IirId(), 0x02);
  EXPECT_EQ(IirId(), 0x01);  // consumed; an empty THR alone raises nothing
  uart->Service();
  EXPECT_EQ(IirId(), 0x01);
  EXPECT_EQ(rising_edges, 1);

  Out(kData, 'a');  // goes out at once: THR empty again
  EXPECT_EQ(line.output, std::vector<uint8_t>{'a'});
  EXPECT_EQ(rising_edges, 2);
  EXPECT_EQ(IirId(), 0x02);
  EXPECT_EQ(IirId(), 0x01);

  // A write while THRE is still pending: INTR falls on the write and rises
  // when the byte has gone, so the PIC sees a new edge.
  Out(kData, 'b');
  ASSERT_TRUE(intr_level);
  Out(kData, 'c');
  EXPECT_EQ(rising_edges, 4);
}

TEST_F(UartTest, IerWritesRaiseThreOnlyWhenEtbeiTurnsOn) {
  struct Case {
    std::vector<uint8_t> ier_writes;  // after THRE was consumed with IER 0Fh
    uint8_t expected_iir;
  };
  const Case cases[] = {
      {{0x0F}, 0x01},        // unchanged: nothing new
      {{0x0D}, 0x01},        // ETBEI off
      {{0x00, 0x0F}, 0x02},  // the re-arm dance: off, then on again
      {{0x0D, 0x0F}, 0x02},
  };
  for (const Case& c : cases) {
    Make(UartKind::k16550A);
    Out(kMcr, 0x08);
    Out(kIer, 0x0F);
    ASSERT_EQ(IirId(), 0x02);
    ASSERT_EQ(IirId(), 0x01);
    for (uint8_t v : c.ier_writes) Out(kIer, v);
    EXPECT_EQ(IirId(), c.expected_iir);
  }
}

TEST_F(UartTest, ThreStaysOffWhileTheLineTakesNothing) {
  Out(kMcr, 0x08);
  Out(kIer, 0x02);
  In(kIir);
  line.transmit_room = 0;
  Out(kData, 'q');
  uart->Service();
  EXPECT_EQ(In(kLsr) & 0x60, 0);
  EXPECT_EQ(IirId(), 0x01);
  EXPECT_TRUE(uart->HasOutputWaiting());
  EXPECT_FALSE(intr_level);

  line.transmit_room = 1;
  uart->Service();
  EXPECT_EQ(line.output, std::vector<uint8_t>{'q'});
  EXPECT_EQ(In(kLsr) & 0x60, 0x60);
  EXPECT_EQ(IirId(), 0x02);
  EXPECT_FALSE(uart->HasOutputWaiting());
}

TEST_F(UartTest, FifoModeThreMeansTheWholeFifoIsEmpty) {
  Out(kFcr, 0x01);
  line.transmit_room = 3;
  for (int i = 0; i < 5; ++i) Out(kData, static_cast<uint8_t>('0' + i));
  EXPECT_EQ(line.output.size(), 3u);
  EXPECT_EQ(In(kLsr) & 0x20, 0);
  line.transmit_room = 1;
  uart->Service();
  EXPECT_EQ(In(kLsr) & 0x20, 0);
  line.transmit_room = 10;
  uart->Service();
  EXPECT_EQ(line.output, (std::vector<uint8_t>{'0', '1', '2', '3', '4'}));
  EXPECT_EQ(In(kLsr) & 0x60, 0x60);
}

TEST_F(UartTest, HostInputWaitsWhileTheReceiverIsFull) {
  struct Case {
    uint8_t fcr;
    std::size_t taken_per_service;
  };
  for (const Case c : {Case{0x00, 1}, Case{0x01, 16}}) {
    Make(UartKind::k16550A);
    Out(kFcr, c.fcr);
    SendCount(line, 40);
    uart->Service();
    EXPECT_EQ(line.input.size(), 40 - c.taken_per_service);
    uart->Service();
    EXPECT_EQ(line.input.size(), 40 - c.taken_per_service);
    EXPECT_FALSE(uart->CanTakeInput());
    // Each read makes room, and the next byte enters at once.
    for (int expected = 0; expected < 40; ++expected) {
      ASSERT_EQ(In(kLsr) & 0x03, 0x01) << "byte " << expected;  // data ready, no overrun
      EXPECT_EQ(In(kData), expected);
    }
    EXPECT_EQ(In(kLsr) & 0x01, 0);
  }
}

TEST_F(UartTest, ReceivedDataWaitsForTheTriggerLevel) {
  struct Case {
    uint8_t fcr;
    std::size_t trigger;
  };
  const Case cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    Make(UartKind::k16550A);
    Out(kFcr, c.fcr);
    Out(kMcr, 0x08);
    Out(kIer, 0x01);
    for (std::size_t i = 0; i + 1 < c.trigger; ++i) uart->InjectReceived('a');
    EXPECT_EQ(In(kIir), 0xC1) << "trigger " << c.trigger;
    uart->InjectReceived('b');
    EXPECT_EQ(In(kIir), 0xC4) << "trigger " << c.trigger;
    EXPECT_TRUE(intr_level);
    In(kData);  // below the trigger again
    EXPECT_EQ(In(kIir), 0xC1) << "trigger " << c.trigger;
  }
}

TEST_F(UartTest, CharacterTimeOutAfterFourQuietCharacterTimes) {
  Program9600();
  const uint64_t char_nanos = kNanosPerSecond * 10 / 9600;
  ASSERT_EQ(uart->CharacterNanos(), char_nanos);
  Out(kFcr, 0xC1);
  Out(kMcr, 0x08);
  Out(kIer, 0x01);
  line.Send({'h', 'i', '!'});
  uart->Service();
  EXPECT_EQ(uart->NextServiceNanos(), clock.MonotonicNanos() + 4 * char_nanos);

  clock.Advance(4 * char_nanos - 1);
  uart->Service();
  EXPECT_EQ(In(kIir), 0xC1);
  clock.Advance(1);
  uart->Service();
  EXPECT_EQ(In(kIir), 0xCC);
  EXPECT_EQ(In(kIir), 0xCC);  // only an RBR read clears it

  EXPECT_EQ(In(kData), 'h');
  EXPECT_EQ(In(kIir), 0xC1);
  clock.Advance(4 * char_nanos);
  uart->Service();
  EXPECT_EQ(In(kIir), 0xCC);
  In(kData);
  In(kData);
  clock.Advance(10 * char_nanos);
  uart->Service();
  EXPECT_EQ(In(kIir), 0xC1);  // nothing waiting: no time-out
  EXPECT_EQ(uart->NextServiceNanos(), std::nullopt);
}

TEST_F(UartTest, FifoControlResetsAndEnableChanges) {
  Out(kMcr, 0x08);
  Out(kFcr, 0x01);
  for (int i = 0; i < 5; ++i) uart->InjectReceived('r');
  line.transmit_room = 0;
  Out(kData, 't');

  Out(kFcr, 0xC1);  // new trigger, enable unchanged: nothing emptied
  EXPECT_EQ(In(kLsr) & 0x21, 0x01);
  Out(kFcr, 0x03);  // receive reset
  EXPECT_EQ(In(kLsr) & 0x21, 0x00);
  Out(kIer, 0x02);
  In(kIir);
  EXPECT_EQ(IirId(), 0x01);
  Out(kFcr, 0x05);  // transmit reset: empty and THRE pending
  EXPECT_EQ(In(kLsr) & 0x20, 0x20);
  EXPECT_EQ(IirId(), 0x02);

  uart->InjectReceived('r');
  Out(kFcr, 0x00);  // switching off empties the receiver too
  EXPECT_EQ(In(kLsr) & 0x01, 0);
  uart->InjectReceived('s');
  Out(kFcr, 0xC6);  // bits 1-7 without bit 0 do nothing: RBR keeps its byte
  EXPECT_EQ(In(kLsr) & 0x01, 0x01);
  EXPECT_EQ(In(kIir) & 0xC0, 0);
  EXPECT_EQ(In(kData), 's');
  Out(kFcr, 0x01);
  Out(kIer, 0x01);
  uart->InjectReceived('r');
  EXPECT_EQ(In(kIir), 0xC4);  // trigger level 1: the C0h bits were not kept
  EXPECT_TRUE(line.output.empty());
}

TEST_F(UartTest, OverrunLosesAByteAndSetsOe) {
  Out(kMcr, 0x08);
  Out(kIer, 0x05);
  uart->InjectReceived('1');
  uart->InjectReceived('2');  // a single RBR: the new byte replaces the old
  EXPECT_EQ(IirId(), 0x06);
  EXPECT_EQ(In(kLsr) & 0x03, 0x03);
  EXPECT_EQ(In(kLsr) & 0x03, 0x01);
  EXPECT_EQ(In(kData), '2');

  Out(kFcr, 0x01);
  for (int i = 0; i < 17; ++i) uart->InjectReceived(static_cast<uint8_t>(i));
  EXPECT_EQ(In(kLsr) & 0x02, 0x02);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(In(kData), i);  // the seventeenth was lost
  EXPECT_EQ(In(kLsr) & 0x01, 0);
}

TEST_F(UartTest, ReceiveErrorsShowInLsrUntilRead) {
  struct Case {
    ReceiveError error;
    uint8_t lsr_bits;
  };
  const Case cases[] = {
      {ReceiveError::kParity, 0x04}, {ReceiveError::kFraming, 0x08}, {ReceiveError::kBreak, 0x10}};
  for (const Case& c : cases) {
    Make(UartKind::k16550A);
    Out(kMcr, 0x08);
    Out(kIer, 0x04);
    uart->InjectReceived(0, c.error);
    EXPECT_TRUE(intr_level);
    EXPECT_EQ(IirId(), 0x06);
    EXPECT_EQ(In(kLsr) & 0x1E, c.lsr_bits);
    EXPECT_EQ(In(kLsr) & 0x1E, 0);
    EXPECT_EQ(IirId(), 0x01);
  }
}

TEST_F(UartTest, LoopbackConnectsOutputsToInputsAndLeavesTheLineAlone) {
  Out(kMcr, 0x03);
  ASSERT_EQ(line.modem_outputs.size(), 1u);
  line.Send({'L'});
  Out(kMcr, 0x1A);
  EXPECT_EQ(In(kMsr) & 0xF0, 0x90);
  Out(kMcr, 0x1F);
  EXPECT_EQ(In(kMsr) & 0xF0, 0xF0);
  Out(kMcr, 0x1B);  // OUT1 off: RI falls, the one edge TERI reports
  EXPECT_EQ(In(kMsr), 0xB4);

  Out(kData, 'x');
  uart->Service();
  EXPECT_EQ(In(kLsr) & 0x01, 0x01);
  EXPECT_EQ(In(kData), 'x');
  EXPECT_TRUE(line.output.empty());
  EXPECT_EQ(line.input.size(), 1u);
  EXPECT_EQ(line.modem_outputs.size(), 1u);  // DTR/RTS changes inside loopback stay inside

  Out(kMcr, 0x08);  // back to the line: its inputs and its byte
  uart->Service();
  EXPECT_EQ(In(kMsr) & 0xF0, kLineCts | kLineDsr | kLineDcd);
  EXPECT_EQ(In(kData), 'L');
  ASSERT_EQ(line.modem_outputs.size(), 2u);
  EXPECT_FALSE(line.modem_outputs[1].dtr);
}

TEST_F(UartTest, Out2GatesIntrAndTurningItOnIsANewEdge) {
  Out(kIer, 0x02);
  EXPECT_EQ(IirId(), 0x02);  // pending (and consumed by this read)
  Out(kIer, 0x00);
  Out(kIer, 0x02);
  EXPECT_FALSE(intr_level);
  EXPECT_EQ(rising_edges, 0);
  Out(kMcr, 0x08);
  EXPECT_TRUE(intr_level);
  EXPECT_EQ(rising_edges, 1);
  Out(kMcr, 0x00);
  EXPECT_FALSE(intr_level);
  Out(kMcr, 0x08);
  EXPECT_EQ(rising_edges, 2);
}

TEST_F(UartTest, ModemDeltasStickUntilMsrReadAndTeriOnlyOnTrailingEdge) {
  struct Case {
    uint8_t before, after;
    uint8_t deltas;
  };
  const Case cases[] = {
      {0xB0, 0x30, 0x08},                      // DCD drops: DDCD
      {0x30, 0xB0, 0x08}, {0x00, 0x10, 0x01},  // CTS
      {0x00, 0x20, 0x02},                      // DSR
      {0x00, 0x40, 0x00},                      // RI rises: nothing
      {0x40, 0x00, 0x04},                      // RI falls: TERI
      {0xF0, 0x00, 0x0F},
  };
  for (const Case& c : cases) {
    line.modem_inputs = c.before;
    Make(UartKind::k16550A);
    Out(kMcr, 0x08);
    Out(kIer, 0x08);
    line.modem_inputs = c.after;
    uart->Service();
    uart->Service();  // an unchanged sample keeps the deltas
    EXPECT_EQ(IirId(), c.deltas ? 0x00 : 0x01);
    EXPECT_EQ(In(kMsr), c.after | c.deltas);
    EXPECT_EQ(In(kMsr), c.after);
    EXPECT_EQ(IirId(), 0x01);
  }
}

TEST_F(UartTest, DivisorZeroDividesBy65536AndFormatGoesOutWhenDlabCloses) {
  Out(kLcr, 0x80);
  Out(kData, 0);
  Out(kIer, 0);
  EXPECT_TRUE(line.formats.empty());
  Out(kLcr, 0x1B);  // 8E1
  EXPECT_EQ(uart->Divisor(), 65536u);
  // 11 bits at 115200 / 65536 bit/s.
  EXPECT_EQ(uart->CharacterNanos(), 11ull * 65536 * kNanosPerSecond / 115200);
  ASSERT_EQ(line.formats.size(), 1u);
  EXPECT_EQ(line.formats[0].divisor, 65536u);
  EXPECT_EQ(line.formats[0].line_control, 0x1B);
  Out(kLcr, 0x1B);
  EXPECT_EQ(line.formats.size(), 1u);

  Out(kLcr, 0x80);
  Out(kData, 0x01);
  EXPECT_EQ(In(kData), 0x01);  // DLL, not RBR, while DLAB is set
  Out(kLcr, 0x07);             // 8N2
  EXPECT_EQ(uart->CharacterNanos(), 11ull * kNanosPerSecond / 115200);
  EXPECT_EQ(line.formats.back().divisor, 1u);
}

TEST_F(UartTest, PacedLineMovesOneCharacterPerCharacterTime) {
  Make(UartKind::k16450, LinePacing::kCharacterTime);
  Program9600();
  const uint64_t char_nanos = uart->CharacterNanos();
  line.Send({'a', 'b'});
  uart->Service();
  EXPECT_EQ(In(kData), 'a');
  uart->Service();
  EXPECT_EQ(In(kLsr) & 0x01, 0);
  EXPECT_EQ(uart->NextServiceNanos(), clock.MonotonicNanos() + char_nanos);
  clock.Advance(char_nanos);
  uart->Service();
  EXPECT_EQ(In(kData), 'b');

  Out(kData, 'x');  // straight into the shift register: THR empty, TEMT not
  EXPECT_EQ(In(kLsr) & 0x60, 0x20);
  Out(kData, 'y');
  EXPECT_EQ(In(kLsr) & 0x60, 0x00);
  clock.Advance(char_nanos - 1);
  uart->Service();
  EXPECT_TRUE(line.output.empty());
  clock.Advance(1);
  uart->Service();
  EXPECT_EQ(line.output, std::vector<uint8_t>{'x'});
  clock.Advance(char_nanos);
  uart->Service();
  EXPECT_EQ(line.output, (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_EQ(In(kLsr) & 0x60, 0x60);
}

// What an idle host may let gather before it comes for a paced UART's next
// event: a FIFO's load of characters while more wait behind the one being
// sent, nothing for the last of a burst or for the receive time-out.
TEST_F(UartTest, PacedCharactersMayGatherButNotTheLastOfABurstNorTheTimeOut) {
  Make(UartKind::k16550A, LinePacing::kCharacterTime);
  Program9600();
  const uint64_t char_nanos = uart->CharacterNanos();
  Out(kFcr, 0x01);
  EXPECT_EQ(uart->NextServiceGatherNanos(), 0u);  // nothing timed
  Out(kData, 'x');
  Out(kData, 'y');  // waits behind 'x'
  EXPECT_EQ(uart->NextServiceNanos(), clock.MonotonicNanos() + char_nanos);
  EXPECT_EQ(uart->NextServiceGatherNanos(), kUartFifoBytes * char_nanos);
  clock.Advance(char_nanos);
  uart->Service();
  EXPECT_EQ(line.output, std::vector<uint8_t>{'x'});
  // 'y' is the last: its end is met on time.
  EXPECT_EQ(uart->NextServiceNanos(), clock.MonotonicNanos() + char_nanos);
  EXPECT_EQ(uart->NextServiceGatherNanos(), 0u);

  // A character received and not read: the time-out, four character times
  // on, bounds how long the sending may gather.
  Out(kData, 'z');
  line.Send({'k'});
  uart->Service();
  ASSERT_EQ(uart->NextServiceNanos(), clock.MonotonicNanos() + char_nanos);
  EXPECT_EQ(uart->NextServiceGatherNanos(), 3 * char_nanos);
}

TEST_F(UartTest, PacedInputThatIsNotReadInTimeOverruns) {
  Make(UartKind::k16450, LinePacing::kCharacterTime);
  Program9600();
  line.Send({'1', '2'});
  uart->Service();
  clock.Advance(uart->CharacterNanos());
  uart->Service();
  EXPECT_EQ(In(kLsr) & 0x03, 0x03);
  EXPECT_EQ(In(kData), '2');
}

TEST_F(UartTest, FinishTransmitHandsOverWhatTheChipHoldsAtOnce) {
  for (UartKind kind : {UartKind::k16450, UartKind::k16550A}) {
    line.output.clear();
    Make(kind, LinePacing::kCharacterTime);
    Program9600();
    Out(kFcr, 0x01);  // a FIFO where there is one
    Out(kMcr, 0x08);
    Out(kIer, 0x02);
    for (uint8_t b : {'x', 'y', 'z'}) Out(kData, b);
    uart->Service();
    ASSERT_TRUE(line.output.empty());
    // No character time has passed, the machine is about to stand still.
    uart->FinishTransmit();
    const std::vector<uint8_t> expected =
        kind == UartKind::k16450 ? std::vector<uint8_t>{'x', 'z'}  // 'y' was overwritten
                                 : std::vector<uint8_t>{'x', 'y', 'z'};
    EXPECT_EQ(line.output, expected);
    EXPECT_EQ(In(kLsr) & 0x60, 0x60);
    EXPECT_EQ(In(kIir) & 0x0F, 0x02);  // the transmitter is empty, as after sending
  }
  // A line that takes nothing keeps the rest for later.
  line.output.clear();
  Make(UartKind::k16550A, LinePacing::kCharacterTime);
  Out(kFcr, 0x01);
  line.transmit_room = 1;
  Out(kData, 'a');
  Out(kData, 'b');
  uart->FinishTransmit();
  EXPECT_EQ(line.output, std::vector<uint8_t>{'a'});
  EXPECT_EQ(In(kLsr) & 0x20, 0);
}

TEST_F(UartTest, LsrAndMsrReadsReportWhetherAPollFoundSomething) {
  In(kLsr);
  In(kLsr);
  In(kMsr);
  In(kMsr);
  uart->InjectReceived('k');
  In(kLsr);
  In(kData);
  In(kLsr);
  In(kLsr);
  In(kIir);  // not a poll
  EXPECT_EQ(polls, (std::vector<bool>{true, false, true, false, true, true, false}));
}

TEST_F(UartTest, ModemOutputsGoToTheLineOnChangeOnly) {
  Out(kMcr, 0x0B);
  Out(kMcr, 0x0B);
  Out(kMcr, 0x09);
  ASSERT_EQ(line.modem_outputs.size(), 2u);
  EXPECT_TRUE(line.modem_outputs[0].dtr && line.modem_outputs[0].rts);
  EXPECT_TRUE(line.modem_outputs[1].dtr && !line.modem_outputs[1].rts);
}

}  // namespace
}  // namespace pc
