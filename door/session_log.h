// The session log: one line per run for the sysop, appended to
// quicksift.log in the directory QUICKSIFT_LOG names (beside the sending
// batch file's sift-send.log), however the run ends:
//
//   2025-01-31 14:02:07 node=3 caller="Jane Doe" conferences=2 messages=5 bytes=3456
//       method=ZIP end=normal seconds=83 [charset=utf8]           (one line)
//
// conferences: scanned for the caller; messages: entries in the packet;
// bytes: the plain packet's size; method: ZIP, LHA, ASC or - (none chosen);
// end: normal, send-failed-N (the sending batch file's status N, as a
// shell gives it, or not-run when it could not be started: the caller has
// no mail and the pointers stayed), qwk-refused, carrier-lost,
// time-used-up, inactivity, sysop-key, start-up-error, packet-in-use,
// runtime-error-N or signal-N; seconds: how long the run took; charset (last, and only on a
// caller's line with the utf8 option): utf8 or cp437, what the caller was served (utf8=auto: as
// the probe at connect found). The caller's name is quoted, with
// backslash, quote and control characters escaped, so no name can make a second line or a field.
// Nothing else of the drop file is written.
#pragma once

#include <cstdint>
#include <string>

enum class SessionEnd : uint8_t {
  kNone,  // not decided by the door: taken from how the program ended
  kNormal,
  kQwkRefused,
  kCarrierLost,
  kTimeUsedUp,
  kInactivity,
  kSysopKey,
  kStartUpError,
  kPacketInUse,  // another node's door holds the packet name
  kSendFailed,   // the sending batch file did not end with status 0
};

struct SessionLogState {
  uint32_t StartTicks = 0;  // BIOS ticks when the run began
  SessionEnd End = SessionEnd::kNone;
  int32_t ConferencesScanned = 0;
  int32_t MessagesPacked = 0;
  int32_t PacketBytes = 0;
  const char* Method = "-";
  // With kSendFailed: the batch file's DOS return code (INT 21h 4Dh), or -1
  // when it could not be started.
  int32_t SendReturnCode = 0;
};

extern SessionLogState SessionLog;

// Notes the start and chains the exit procedure that writes the line; the
// first thing the program does, so the line is written after every other
// exit procedure has had its say about the status.
void StartSessionLog();

// The line for the run as it ends with exit status `exit_code` (and the
// run-time error `error_code`, 0 for none), without its time stamp.
std::string SessionLogFields(int exit_code, int error_code);
