#include "door/input.h"

#include <algorithm>

#include "display/local_console.h"
#include "display/output.h"
#include "display/status_line.h"
#include "door/chat_pause.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/session_log.h"
#include "door/time_accounting.h"
#include "pc/runtime.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_interrupt.h"

namespace {

constexpr char kEsc = 27;
constexpr char kCr = 13;
constexpr char kBackspace = 8;
constexpr char kCtrlX = 24;
constexpr char kDel = 127;

// The ESC wait: a terminal's gap within a sequence, and the line's time
// for two characters of ten bits at the port's speed (300 bit/s at least,
// so a port without a speed cannot make the wait endless).
constexpr int64_t kEscapeGapMicros = 30'000;
constexpr int64_t kBitsPerCharacter = 10;
constexpr int64_t kSlowestBaud = 300;
constexpr int64_t kMicrosPerTick = 54'925;  // 65536 / 1193180 s, rounded down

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

// How long the rest of a key's sequence may take to come after the ESC:
// what a terminal needs between the bytes of one (the sysop's side allows
// kEscapeGapMicros) and two characters' time on the caller's line, in
// whole ticks. A timer of n ticks runs at least n whole ticks.
int32_t EscapeFollowTicks() {
  const int64_t baud = std::max<int64_t>(DoorState.Port->Baud, kSlowestBaud);
  const int64_t wait_micros = kEscapeGapMicros + 2 * kBitsPerCharacter * 1'000'000 / baud;
  return static_cast<int32_t>((wait_micros + kMicrosPerTick - 1) / kMicrosPerTick);
}

// Waits for one more character after a caller's ESC and discards it; false
// when none came in time (the wait also ends when the carrier drops or the
// caller's time is used up; the next poll then deals with either).
bool DiscardFollowingCharacter(int32_t wait_ticks) {
  TickTimer timer;
  SetTimer(timer, wait_ticks);
  while (!CharReady(DoorState.Port)) {
    if (TimerExpired(timer) || CarrierGone() || TimeLeft() <= 0) return false;
  }
  char discarded = 0;
  GetChar(DoorState.Port, discarded);
  return true;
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
    if (key == kEsc) {
      // A lone ESC is a key of its own: what comes after the wait is typed.
      const int32_t wait_ticks = EscapeFollowTicks();
      if (DiscardFollowingCharacter(wait_ticks)) DiscardFollowingCharacter(wait_ticks);
    }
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
