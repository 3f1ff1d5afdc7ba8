#include "door/session_log.h"

#include <cstdio>
#include <string_view>

#include "door/door_state.h"
#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_console.h"
#include "pc/dos/sysop_notes.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_notes.h"
#include "serial/tick_timer.h"
#include "serial/uart_setup.h"

SessionLogState SessionLog;

namespace {

// An exit status above this is the machine's end on a signal (128 + its
// number), as a shell shows it.
constexpr int kSignalStatusBase = 128;
constexpr int kBadSettingStatus = 2;
constexpr const char* kLogName = "quicksift.log";

pc::ExitProcedure g_saved_exit_proc = nullptr;

const char* EndText(SessionEnd end) {
  switch (end) {
    case SessionEnd::kNone:
      break;
    case SessionEnd::kNormal:
      return "normal";
    case SessionEnd::kQwkRefused:
      return "qwk-refused";
    case SessionEnd::kCarrierLost:
      return "carrier-lost";
    case SessionEnd::kTimeUsedUp:
      return "time-used-up";
    case SessionEnd::kInactivity:
      return "inactivity";
    case SessionEnd::kSysopKey:
      return "sysop-key";
    case SessionEnd::kStartUpError:
      return "start-up-error";
    case SessionEnd::kPacketInUse:
      return "packet-in-use";
    case SessionEnd::kSendFailed:
      return "send-failed";
  }
  return "normal";
}

// The sending batch file's end as a shell shows its status: the exit
// status, or 128 + the signal that killed it.
std::string SendFailure() {
  const int32_t code = SessionLog.SendReturnCode;
  if (code < 0) return "send-failed-not-run";
  const int status = code & 0xFF;
  const bool killed = (code >> 8) != 0;
  return "send-failed-" + std::to_string(killed ? kSignalStatusBase + status : status);
}

std::string EndOfRun(int exit_code, int error_code) {
  if (error_code != 0) return "runtime-error-" + std::to_string(error_code);
  if (exit_code > kSignalStatusBase)
    return "signal-" + std::to_string(exit_code - kSignalStatusBase);
  if (SessionLog.End == SessionEnd::kSendFailed) return SendFailure();
  if (SessionLog.End != SessionEnd::kNone) return EndText(SessionLog.End);
  if (exit_code == 0) return "normal";
  // The machine stops a run whose line cannot be opened as it stops a bad
  // setting: before the program has reached the caller.
  if (exit_code == kBadSettingStatus) return "start-up-error";
  return "status-" + std::to_string(exit_code);
}

// The caller's name in quotes; a quote, a backslash or a control character
// in it is escaped, so the name stays one field of one line.
std::string Quoted(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      quoted += escaped;
    } else {
      quoted += c;  // the PC character set; the log gets it as UTF-8
    }
  }
  return quoted + "\"";
}

// On a caller's line with the utf8 option, which character set the caller
// got, as the last field; nothing on any other line.
std::string CharsetField() {
  if (DoorState.LocalMode() || DoorState.PortIndex >= kComPorts) return "";
  const std::string charset = pc::CallerCharsetAt(ComPortTable[DoorState.PortIndex].Base);
  return charset.empty() ? "" : " charset=" + charset;
}

uint32_t SecondsSinceStart() {
  const auto now = static_cast<uint32_t>(BiosTicks());
  const uint32_t ticks = now >= SessionLog.StartTicks
                             ? now - SessionLog.StartTicks
                             : now + pc::kTicksPerDay - SessionLog.StartTicks;  // past midnight
  return static_cast<uint32_t>(static_cast<uint64_t>(ticks) * pc::kTimerDivisor / pc::kTimerHz);
}

std::string TimeStamp() {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
  pc::dos::GetDate(year, month, day);
  pc::dos::GetTime(hour, minute, second, hundredths);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{year},
                unsigned{month}, unsigned{day}, unsigned{hour}, unsigned{minute}, unsigned{second});
  return stamp;
}

void WriteSessionLine() {
  pc::ExitProc = g_saved_exit_proc;
  std::string path = pc::dos::GetEnv("QUICKSIFT_LOG");
  if (path.empty()) return;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += kLogName;
  std::string line = TimeStamp() + " " + SessionLogFields(pc::ExitCode, pc::ErrorCode);
  bool locked = false;
  if (uint16_t error = pc::dos::AppendLogLine(path, line, locked)) {
    pc::LogNote("session log not written: " + pc::DescribePath(path, error));
  } else if (!locked) {
    pc::LogNote("session log: " + path +
                " is locked by another program; the line was appended without the lock");
  }
}

}  // namespace

void StartSessionLog() {
  SessionLog = SessionLogState{};
  SessionLog.StartTicks = static_cast<uint32_t>(BiosTicks());
  g_saved_exit_proc = pc::ExitProc;
  pc::ExitProc = &WriteSessionLine;
}

std::string SessionLogFields(int exit_code, int error_code) {
  std::string node =
      DoorState.NodeNumber != 0 ? std::to_string(unsigned{DoorState.NodeNumber}) : "-";
  return "node=" + node + " caller=" + Quoted(DoorState.Drop.Get(Drop::UserName).view()) +
         " conferences=" + std::to_string(SessionLog.ConferencesScanned) +
         " messages=" + std::to_string(SessionLog.MessagesPacked) +
         " bytes=" + std::to_string(SessionLog.PacketBytes) + " method=" + SessionLog.Method +
         " end=" + EndOfRun(exit_code, error_code) +
         " seconds=" + std::to_string(SecondsSinceStart()) + CharsetField();
}
