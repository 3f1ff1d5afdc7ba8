// The BIOS keyboard: the type-ahead buffer in the data area and INT 16h.
//
// Keys are kept as a PC keeps them: a ring of sixteen words at 0040:001E,
// head pointer at 0040:001A, tail at 0040:001C (offsets in segment 0040h),
// one slot always free, so fifteen keys fit. A PC beeps and loses a key that
// finds the ring full; here the console's keys come from a terminal, where
// pasting a line is common, so keys that do not fit wait behind the ring in
// arrival order and move into it as the program reads.
#include "pc/bios/bios_keyboard.h"

#include <cstddef>
#include <deque>

#include "pc/core/memory.h"
#include "pc/core/scheduler.h"
#include "pc/core/software_interrupts.h"
#include "pc/host/console/console.h"

namespace pc::bios {
namespace {

constexpr uint16_t kDataSegment = 0x0040;
constexpr FarPtr kShiftFlagsAddress{kDataSegment, 0x0017};
constexpr FarPtr kExtendedShiftFlagsAddress{kDataSegment, 0x0018};
constexpr FarPtr kBufferHeadAddress{kDataSegment, 0x001A};
constexpr FarPtr kBufferTailAddress{kDataSegment, 0x001C};
constexpr FarPtr kBufferStartPointerAddress{kDataSegment, 0x0080};
constexpr FarPtr kBufferEndPointerAddress{kDataSegment, 0x0082};
constexpr uint16_t kBufferStartOffset = 0x001E;
constexpr uint16_t kBufferEndOffset = 0x003E;  // one past the last slot

// Keys waiting behind a full ring; past this many the newest is lost, as
// on a PC.
constexpr std::size_t kMaxOverflowKeys = 4096;

// The standard read functions (00h, 01h) predate the enhanced keyboard and
// skip the keys only it has (F11, F12, Ctrl-Up, Alt-Home ...): their scan
// codes lie above 84h and they carry no character.
constexpr uint8_t kLastStandardScan = 0x84;

struct KeyboardState {
  std::deque<uint16_t> overflow;  // keys that did not fit into the ring, oldest first
};

KeyboardState& State() {
  static KeyboardState state;
  return state;
}

uint16_t NextSlot(uint16_t offset) {
  offset = static_cast<uint16_t>(offset + 2);
  return offset >= kBufferEndOffset ? kBufferStartOffset : offset;
}

bool RingEmpty() {
  return ReadWord(kBufferHeadAddress) == ReadWord(kBufferTailAddress);
}

bool RingPut(uint16_t key) {
  const uint16_t tail = ReadWord(kBufferTailAddress);
  const uint16_t next = NextSlot(tail);
  if (next == ReadWord(kBufferHeadAddress)) return false;
  WriteWord(FarPtr{kDataSegment, tail}, key);
  WriteWord(kBufferTailAddress, next);
  return true;
}

uint16_t RingPeek() {
  return ReadWord(FarPtr{kDataSegment, ReadWord(kBufferHeadAddress)});
}

void RingDrop() {
  WriteWord(kBufferHeadAddress, NextSlot(ReadWord(kBufferHeadAddress)));
}

void MoveOverflowIntoRing() {
  std::deque<uint16_t>& overflow = State().overflow;
  while (!overflow.empty() && RingPut(overflow.front())) overflow.pop_front();
}

bool StandardKey(uint16_t key) {
  return (key & 0xFF) != 0 || (key >> 8) <= kLastStandardScan;
}

// Whether a key is there for the function asked; the standard functions
// throw away the enhanced-only keys they find in front, as a PC BIOS does.
bool KeyReady(bool enhanced) {
  for (;;) {
    MoveOverflowIntoRing();
    if (RingEmpty()) return false;
    if (enhanced || StandardKey(RingPeek())) return true;
    RingDrop();
  }
}

void ReadKey(Registers& regs, bool enhanced) {
  // The BIOS waits here until a key is typed; each round is a machine step,
  // so the console is read meanwhile, and the machine idles.
  while (!KeyReady(enhanced)) {
    NotePoll(false);
    Step();
  }
  NotePoll(true);
  regs.ax = RingPeek();
  RingDrop();
}

void CheckKey(Registers& regs, bool enhanced) {
  const bool ready = KeyReady(enhanced);
  NotePoll(ready);
  regs.zero = !ready;
  if (ready) regs.ax = RingPeek();
}

void KeyboardServices(Registers& regs) {
  // Reading the sysop's keyboard is what tells a local session.
  host::ActivatePendingConsole();
  switch (regs.ah()) {
    case 0x00:
      ReadKey(regs, false);
      break;
    case 0x10:
      ReadKey(regs, true);
      break;
    case 0x01:
      CheckKey(regs, false);
      break;
    case 0x11:
      CheckKey(regs, true);
      break;
    case 0x02:
      regs.set_al(ReadByte(kShiftFlagsAddress));
      break;
    case 0x12:
      regs.set_al(ReadByte(kShiftFlagsAddress));
      regs.set_ah(ReadByte(kExtendedShiftFlagsAddress));
      break;
    case 0x05: {
      // Store a key as if typed: AL 0 when it went in, 1 when the buffer
      // was full. Keys already waiting behind the ring keep their place.
      MoveOverflowIntoRing();
      const bool stored = State().overflow.empty() && RingPut(regs.cx);
      regs.set_al(stored ? 0 : 1);
      break;
    }
    default:
      break;  // functions this BIOS does not have leave the registers alone
  }
}

}  // namespace

void PushKey(uint16_t scan_and_char) {
  KeyboardState& s = State();
  MoveOverflowIntoRing();
  if (s.overflow.empty() && RingPut(scan_and_char)) return;
  if (s.overflow.size() < kMaxOverflowKeys) s.overflow.push_back(scan_and_char);
}

bool KeyWaiting() {
  return !RingEmpty() || !State().overflow.empty();
}

void InstallKeyboardServices() {
  State() = KeyboardState{};
  WriteByte(kShiftFlagsAddress, 0);
  WriteByte(kExtendedShiftFlagsAddress, 0);
  WriteWord(kBufferHeadAddress, kBufferStartOffset);
  WriteWord(kBufferTailAddress, kBufferStartOffset);
  WriteWord(kBufferStartPointerAddress, kBufferStartOffset);
  WriteWord(kBufferEndPointerAddress, kBufferEndOffset);
  InstallService(0x16, KeyboardServices);
}

}  // namespace pc::bios
