// DoorState: the door's one global record, created before the door starts
// and never freed. It holds the node's configuration and the caller's drop
// file as read at start-up, the open capture file and port, the tick marks
// of the time accounting, and the fields the output layer, the local ANSI
// interpreter and the input poll keep for themselves.
#pragma once

#include <cstdint>

#include "door/board_records.h"
#include "pc/core/pstring.h"
#include "pc/dos/dos_text_files.h"
#include "serial/port_procs.h"

// Where the local ANSI interpreter is in a sequence: in plain text, after
// an ESC, or collecting the parameters after ESC [.
enum class AnsiParserState : uint8_t { kGround = 0, kEscapeSeen = 1, kInSequence = 2 };

struct DoorStateRecord {
  // Start-up and shutdown.
  uint8_t NodeNumber = 0;
  pc::CountedString<80> BbsDir;
  ::HostConfig HostConfig;
  ::Drop Drop;
  pc::dos::TextFile CaptureFile;
  pc::CountedString<3> GraphicsMode;
  uint8_t PortIndex = 0;
  ComPort* Port = nullptr;
  uint16_t PortError = 0;
  uint32_t StartTicks = 0;
  uint32_t StatusTicks = 0;
  uint32_t LastKeyTicks = 0;
  bool TimeWarned = false;
  uint8_t ScreenRows = 25;
  uint8_t CursorX = 1;
  uint8_t CursorY = 1;

  // Output layer.
  uint8_t VisibleCount = 0;
  char LastBackground = kNoBackground;  // '0'..'7', or kNoBackground
  static constexpr char kNoBackground = '\0';

  // Local ANSI interpreter.
  AnsiParserState AnsiState = AnsiParserState::kGround;
  pc::CountedString<10> AnsiParams;
  uint8_t SavedX = 0;
  uint8_t SavedY = 0;

  // Input poll.
  bool SysopInterrupted = false;
  bool ChatActive = false;
  bool LastKeyLocal = false;

  // Shorthands for the flags the door tests everywhere.
  bool LocalMode() const { return Drop.Get(::Drop::LocalMode); }
  bool StatusLineOn() const { return Drop.Get(::Drop::StatusLineOn); }
  bool CaptureOn() const { return Drop.Get(::Drop::CaptureOn); }
  bool AnsiCaller() const { return GraphicsMode == "ANS"; }
};

extern DoorStateRecord DoorState;

// A fresh record (used when the door starts, and by tests).
void ResetDoorState();
