#include "door/input.h"

#include <algorithm>

#include "base/ascii.h"
#include "display/local_console.h"
#include "display/output.h"
#include "display/status_line.h"
#include "door/chat_pause.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/session_log.h"
#include "door/time_accounting.h"
#include "pc/core/clock.h"
#include "pc/dos/dos_text_files.h"
#include "pc/runtime/runtime.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_interrupt.h"

namespace {

using ascii::kBackspace;
using ascii::kCr;
using ascii::kCtrlX;
using ascii::kDel;
using ascii::kEsc;

// The ESC wait: a terminal's gap within a sequence, and the line's time
// for two characters of ten bits at the port's speed (300 bit/s at least,
// so a port without a speed cannot make the wait endless).
constexpr int64_t kEscapeGapMicros = 30'000;
constexpr int64_t kBitsPerCharacter = 10;
constexpr int64_t kSlowestBaud = 300;
// The most characters one key's sequence may take after its ESC. A key's
// longest, a function key with modifiers, takes about ten; the bound keeps
// a caller who never sends a final byte from holding the poll.
constexpr int kMaxEscapeSequenceCharacters = 32;

// Scan codes of the sysop keys.
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kPgUp = 0x49;
constexpr uint8_t kPgDn = 0x51;
constexpr uint8_t kShiftF1 = 0x54;
constexpr uint8_t kCtrlF10 = 0x67;
constexpr uint8_t kAltA = 0x1E;
constexpr uint8_t kAltS = 0x1F;
constexpr uint8_t kAltC = 0x2E;
constexpr uint8_t kAltF = 0x21;
constexpr uint8_t kAltQ = 0x10;
constexpr uint8_t kAltH = 0x23;
constexpr uint8_t kAltX = 0x2D;

void ToggleDropFlag(const BoolField& field) {
  bool value = DoorState.Drop.Get(field);
  ToggleFlag(value);
  DoorState.Drop.Set(field, value);
}

void RedrawFlags() {
  if (DoorState.StatusLineOn()) DrawStatusLine(StatusLinePart::kFlags);
}

void ToggleCapture() {
  ToggleDropFlag(Drop::CaptureOn);
  if (DoorState.CaptureOn()) {
    OpenCaptureFile();
  } else {
    pc::CheckIo(pc::dos::CloseText(DoorState.CaptureFile));
  }
  RedrawFlags();
}

void ToggleStatusLine() {
  uint8_t x = ConsoleWhereX();
  uint8_t y = ConsoleWhereY();
  if (DoorState.StatusLineOn()) {
    DoorState.Drop.Set(Drop::StatusLineOn, false);
    SetTextWindow(1, 1, 80, 25);
    DrawStatusLine(StatusLinePart::kCleared);
    ConsoleGoto(x, static_cast<uint8_t>(y + 2));
  } else {
    DoorState.Drop.Set(Drop::StatusLineOn, true);
    SetDoorWindow();
    DrawStatusLine(StatusLinePart::kBlankBar);
    DrawStatusLine(StatusLinePart::kWhole);
    ConsoleGoto(x, static_cast<uint8_t>(y - 2));
  }
}

void SysopKey(uint8_t scan) {
  if (scan == kF1) {
    DoorState.SysopInterrupted = true;
    ToggleFlag(DoorState.ChatActive);
    SysopChat();
    DoorState.SysopInterrupted = true;
  } else if (scan == kPgUp) {
    AdjustTime(kSysopTimeStepSeconds);
  } else if (scan == kPgDn) {
    AdjustTime(-kSysopTimeStepSeconds);
  } else if (scan >= kShiftF1 && scan <= kCtrlF10) {
    // Shift-F1..F10 are macros 1-10, Ctrl-F1..F10 macros 11-20.
    WriteCoded(DoorState.HostConfig.Get(HostConfig::SysopMacros, scan - kShiftF1));
    DoorState.SysopInterrupted = true;
  } else if (scan == kAltA) {
    DoorState.GraphicsMode = DoorState.AnsiCaller() ? "ASC" : "ANS";
    RedrawFlags();
  } else if (scan == kAltS) {
    ToggleDropFlag(Drop::FlagS);
    RedrawFlags();
  } else if (scan == kAltC) {
    ToggleDropFlag(Drop::FlagC);
    RedrawFlags();
  } else if (scan == kAltF) {
    ToggleDropFlag(Drop::FlagF);
    RedrawFlags();
  } else if (scan == kAltQ) {
    ToggleCapture();
  } else if (scan == kAltH || scan == kAltX) {
    SessionLog.End = SessionEnd::kSysopKey;
    EndDoor();
  } else if (scan == kF10) {
    ToggleStatusLine();
  }
}

bool CarrierGone() {
  return !DoorState.LocalMode() && (DoorState.Port == nullptr || !CarrierDetected(DoorState.Port));
}

// How long each character of a key's sequence may take to come after the
// one before it: what a terminal needs between the bytes of one (the
// sysop's side allows kEscapeGapMicros) and two characters' time on the
// caller's line, in whole ticks. A timer of n ticks runs at least n whole
// ticks.
int32_t EscapeFollowTicks() {
  const int64_t baud = std::max<int64_t>(DoorState.Port->Baud, kSlowestBaud);
  const int64_t wait_micros = kEscapeGapMicros + 2 * kBitsPerCharacter * 1'000'000 / baud;
  constexpr auto kMicrosPerTick = static_cast<int64_t>(pc::kMicrosPerTick);
  return static_cast<int32_t>((wait_micros + kMicrosPerTick - 1) / kMicrosPerTick);
}

// Waits for the next character after a caller's ESC, which stays in the
// receive buffer; false when none came in time (the wait also ends when the
// carrier drops or the caller's time is used up; the next poll then deals
// with either).
bool NextCharacterArrives(int32_t wait_ticks) {
  TickTimer timer;
  SetTimer(timer, wait_ticks);
  while (!CharReady(DoorState.Port)) {
    if (TimerExpired(timer) || CarrierGone() || TimeLeft() <= 0) return false;
  }
  return true;
}

// Where a caller's escape sequence has got to, after its ESC: a key sends
// CSI (ESC [, parameters, intermediates, a final byte), SS3 (ESC O and one
// character, a modifier's parameters before it on some terminals), the
// Linux console's ESC [ [ and a letter, or ESC and one character (a key
// with Alt); ESC and intermediates before a final byte is an escape
// sequence of the standard's other kind.
enum class EscapeScan : uint8_t { kAfterEsc, kCsiStart, kCsi, kSs3, kLinuxKey, kIntermediates };

enum class EscapeStep : uint8_t {
  kMore,     // the character belongs to the sequence, which goes on
  kEnd,      // the character is the sequence's last
  kNotPart,  // the character is a key of its own: the sequence ended before it
};

bool InRange(uint8_t c, uint8_t low, uint8_t high) {
  return c >= low && c <= high;
}

EscapeStep NextEscapeStep(EscapeScan& scan, uint8_t c) {
  // Another ESC starts the sequence again (Alt with a cursor key sends
  // ESC ESC [ A); a control character or a byte from 80h up belongs to none.
  if (c == kEsc) {
    scan = EscapeScan::kAfterEsc;
    return EscapeStep::kMore;
  }
  const bool parameter = InRange(c, 0x30, 0x3F);
  const bool intermediate = InRange(c, 0x20, 0x2F);
  const bool final_byte = InRange(c, 0x40, 0x7E);
  switch (scan) {
    case EscapeScan::kAfterEsc:
      if (c == '[') {
        scan = EscapeScan::kCsiStart;
      } else if (c == 'O') {
        scan = EscapeScan::kSs3;
      } else if (intermediate) {
        scan = EscapeScan::kIntermediates;
      } else if (InRange(c, 0x30, 0x7F)) {
        return EscapeStep::kEnd;  // Alt and a key, DEL (Backspace) included
      } else {
        return EscapeStep::kNotPart;
      }
      return EscapeStep::kMore;
    case EscapeScan::kCsiStart:
      if (c == '[') {
        scan = EscapeScan::kLinuxKey;
        return EscapeStep::kMore;
      }
      scan = EscapeScan::kCsi;
      [[fallthrough]];
    case EscapeScan::kCsi:
      if (parameter || intermediate) return EscapeStep::kMore;
      return final_byte ? EscapeStep::kEnd : EscapeStep::kNotPart;
    case EscapeScan::kSs3:
      if (parameter) return EscapeStep::kMore;
      return final_byte ? EscapeStep::kEnd : EscapeStep::kNotPart;
    case EscapeScan::kLinuxKey:
      return final_byte ? EscapeStep::kEnd : EscapeStep::kNotPart;
    case EscapeScan::kIntermediates:
      if (intermediate) return EscapeStep::kMore;
      return InRange(c, 0x30, 0x7E) ? EscapeStep::kEnd : EscapeStep::kNotPart;
  }
  return EscapeStep::kNotPart;
}

// Takes the rest of the sequence a caller's ESC began, each character with
// the wait a terminal and the line may need for it, and discards it. What
// comes after the wait, or cannot belong to the sequence, is left for the
// next poll: a lone ESC leaves the keys typed after it alone.
void DiscardEscapeSequence() {
  const int32_t wait_ticks = EscapeFollowTicks();
  EscapeScan scan = EscapeScan::kAfterEsc;
  for (int taken = 0; taken < kMaxEscapeSequenceCharacters; ++taken) {
    if (!NextCharacterArrives(wait_ticks)) return;
    char next = 0;
    PeekChar(DoorState.Port, next, 1);
    const EscapeStep step = NextEscapeStep(scan, static_cast<uint8_t>(next));
    if (step == EscapeStep::kNotPart) return;
    GetChar(DoorState.Port, next);
    if (step == EscapeStep::kEnd) return;
  }
}

}  // namespace

void ToggleFlag(bool& flag) {
  flag = !flag;
}

char GetKey() {
  char key = 0;
  DoorState.SysopInterrupted = false;

  WatchCarrier();

  if (!DoorState.LocalMode() && DoorState.Port != nullptr && CharReady(DoorState.Port)) {
    GetChar(DoorState.Port, key);
    DoorState.LastKeyLocal = false;
    // Most terminals and telnet clients send DEL for the Backspace key.
    if (key == kDel) key = kBackspace;
    // A function or cursor key is one key, ESC, whatever its sequence; a
    // lone ESC is ESC too, and what comes after the wait is typed.
    if (key == kEsc) DiscardEscapeSequence();
  }

  if (ConsoleKeyPressed()) {
    key = static_cast<char>(ConsoleReadKey());
    DoorState.LastKeyLocal = true;
    if (key == kEsc && DoorState.ChatActive) {
      DoorState.SysopInterrupted = true;
      ToggleFlag(DoorState.ChatActive);
      SysopChat();
    } else if (key == 0 && ConsoleKeyPressed()) {
      SysopKey(ConsoleReadKey());
      key = 0;
    }
  }

  if (key != 0) DoorState.LastKeyTicks = static_cast<uint32_t>(BiosTicks());
  RunTimeDuties();
  return key;
}

pc::Text255 ReadLine(uint8_t max_len) {
  pc::Text255 line;
  char key = 0;
  do {
    key = GetKey();
    if (key == kCr) {
      WriteLine("");
    } else {
      line = EditLine(line, key, max_len);
    }
  } while (key != kCr && !DoorState.SysopInterrupted);
  return line;
}

pc::Text255 EditLine(const pc::Text255& line, char key, uint8_t max_len) {
  pc::Text255 result = line;
  auto code = static_cast<uint8_t>(key);
  if (key == kBackspace) {
    if (!result.empty()) {
      result.pop_back();
      WriteBoth("\b \b");
    }
  } else if (code >= 32) {
    if (result.size() < max_len) {
      result.push_back(key);
      WriteBoth(pc::Text255(std::string_view(&key, 1)));
    }
  } else if (key == kCtrlX) {
    EraseChars(static_cast<uint8_t>(result.size()));
    result.clear();
  }
  return result;
}

void SetDoorWindow() {
  uint8_t x = ConsoleWhereX();
  uint8_t y = ConsoleWhereY();
  SetTextWindow(1, DoorState.StatusLineOn() ? 3 : 1, 80, DoorState.ScreenRows);
  ConsoleGoto(x, y);
}

void WatchCarrier() {
  if (!CarrierGone()) return;
  DoorState.Drop.Set(Drop::CarrierLost, true);
  SessionLog.End = SessionEnd::kCarrierLost;
  EndDoor();
}

void DiscardCallerInput() {
  if (DoorState.LocalMode() || DoorState.Port == nullptr) return;
  TickTimer settle;
  SetTimer(settle, kTransferSettleTicks);
  TickTimer quiet;
  SetTimer(quiet, kTransferQuietTicks);
  FlushBuffers(DoorState.Port, true, false);
  // Each pass reads the tick count: a machine step, in which the interrupt
  // handler takes what arrives.
  while (!TimerExpired(quiet) && !TimerExpired(settle) && !CarrierGone()) {
    if (CharReady(DoorState.Port)) {
      FlushBuffers(DoorState.Port, true, false);
      SetTimer(quiet, kTransferQuietTicks);
    }
  }
}

void TakeSysopKeys() {
  while (ConsoleExtendedKeyWaiting()) (void)GetKey();
}

void EndDoor() {
  SaveDropFile();
  pc::Halt(0);
}
