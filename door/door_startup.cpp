#include "door/door_startup.h"

#include <string>

#include "display/local_console.h"
#include "display/output.h"
#include "display/status_line.h"
#include "display/upper_str.h"
#include "door/door_state.h"
#include "door/door_utils.h"
#include "door/node_status.h"
#include "door/session_log.h"
#include "door/time_accounting.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_console.h"
#include "pc/dos/dos_record_files.h"
#include "pc/dos/dos_rename.h"
#include "pc/dos/dos_text_files.h"
#include "pc/dos/sysop_notes.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"
#include "pc/serial/line_notes.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_line.h"
#include "serial/uart_setup.h"

namespace {

constexpr uint16_t kFirstOpenInSize = 2148;
constexpr uint16_t kFirstOpenOutSize = 4096;
constexpr uint16_t kDoorBufferSize = 1000;
constexpr uint16_t kKeepLineOnClose = 0x0030;
constexpr uint16_t kDrainTicks = 100;

const pc::Text255 kHeader(
    "   QuickSift 1.0  -  ASCII offline mail door for multi-node boards         ");

pc::Text255 NodeText() {
  return NumberToText(DoorState.NodeNumber);
}

// The local screen gets the line as the console writes it, the sysop's log
// gets it as one plain line.
void ShowLine(const pc::Text255& text) {
  ConsoleWrite(text);
  ConsoleNewLine();
  pc::dos::WriteErrorLine(text.view());
}

// What a failed open's code means, for the sysop's log.
std::string PortErrorCause(uint16_t code) {
  const std::string port = "COM" + std::to_string(DoorState.PortIndex + 1);
  switch (code) {
    case serial_codes::kNoUart:
      if (DoorState.PortIndex >= kComPorts) {
        return port + " is none of the eight ports (the node configuration's port number is " +
               std::to_string(DoorState.HostConfig.Get(HostConfig::ComPortNumber)) + ")";
      }
      return "no UART answers at " + port +
             "'s address: " + pc::DescribeSerialAddress(ComPortTable[DoorState.PortIndex].Base);
    case serial_codes::kNoMemory:
      return "no memory left for " + port + "'s buffers";
    case serial_codes::kNoFreeSlot:
      return "every port entry or interrupt slot is in use";
    case serial_codes::kOutOfRange:
      return "a buffer size out of range";
    case serial_codes::kNoDriver:
      return "no serial driver is installed";
    default:
      return port + ": code " + std::to_string(code);
  }
}

[[noreturn]] void PortOpenFailed() {
  pc::Text255 message;
  message.push_back(kSquare);
  message.append(" Failed to open port: ").append(NumberToText(DoorState.PortError).view());
  ShowLine(message);
  pc::LogNote("Failed to open port: " + PortErrorCause(DoorState.PortError));
  SessionLog.End = SessionEnd::kStartUpError;
  pc::Halt(0);
}

void ReadRecordOnce(const pc::Text255& name, uint16_t size, uint8_t* record,
                    pc::dos::ShareMode share) {
  pc::dos::RecordFile file;
  pc::CheckIo(
      pc::dos::ResetRecordFile(file, name.view(), size, pc::dos::OpenMode::kReadWrite, share));
  pc::CheckIo(pc::dos::ReadRecord(file, record));
  pc::CheckIo(pc::dos::CloseRecordFile(file));
}

pc::ExitProcedure g_saved_exit_proc = nullptr;
// The drop file has been read into DoorState, and since been written back.
bool g_drop_read = false;
bool g_drop_saved = false;

pc::ExitProcedure g_saved_drain_exit_proc = nullptr;

// Whatever ends the run, what the door wrote reaches a caller still on the
// line before the serial driver's exit procedure closes the port, which
// drops what is still queued (on a paced line, the last prompt and its
// erase). The wait ends early when the carrier drops; a caller gone takes
// nothing.
void DrainAtExit() {
  pc::ExitProc = g_saved_drain_exit_proc;
  DrainCallerOutput();
}

pc::Text255 DropFileName() {
  return DoorState.HostConfig.Get(HostConfig::DropDir)
      .append("\\SXDOOR.")
      .append(NodeText().view());
}

uint16_t WriteDropRecord();

// A signal from the board ends a run that has read its drop file as the
// door's early exits do, with the drop file written back (the time left
// counted down), whether or not there was a caller to lose. The capture
// file is complete on disk however the program ends: the normal end, the
// QWK refusal, the run-time errors and the signals do not pass through
// SaveDropFile, and text still in the file's buffer would be lost. A
// failure here is a run-time error of its own unless one is already ending
// the run.
void DoorAtExit() {
  pc::ExitProc = g_saved_exit_proc;
  uint16_t drop_error = 0;
  if (pc::EndingSignal() != 0 && g_drop_read && !g_drop_saved) {
    DoorState.Drop.Set(Drop::TimeLeftSecs, TimeLeft());
    drop_error = WriteDropRecord();
  }
  if (DoorState.CaptureFile.mode != pc::dos::TextFile::Mode::kClosed) {
    uint16_t error = pc::dos::CloseText(DoorState.CaptureFile);
    if (pc::ErrorCode == 0) pc::CheckIo(error);
  }
  if (pc::ErrorCode == 0) pc::CheckIo(drop_error);
}

// With a remote caller, an ending signal is the board hanging up: the door
// ends at its next look at the carrier as for a lost caller. A local
// session watches no carrier, so the signal ends it at once.
bool WatchesCarrier() {
  return !DoorState.LocalMode();
}

}  // namespace

void DoorInitialisation() {
  DoorState.StartTicks = static_cast<uint32_t>(BiosTicks());
  g_drop_read = false;
  g_drop_saved = false;
  g_saved_exit_proc = pc::ExitProc;
  pc::ExitProc = &DoorAtExit;
  g_saved_drain_exit_proc = pc::ExitProc;
  pc::ExitProc = &DrainAtExit;
  pc::SetCarrierWatch(&WatchesCarrier);
  DoorStartUp();
}

namespace {

// FatalError's report; a file that was not found gets the machine's note on
// what its name maps to on the host, in the sysop's log only.
[[noreturn]] void ReportFatal(const pc::Text255& message, const pc::Text255* missing_file,
                              const char* host_hint = nullptr) {
  ConsoleClear();
  ConsoleWrite(kHeader);
  ConsoleNewLine();
  pc::Text255 dashes;
  dashes.resize(75, '-');
  ConsoleWrite(dashes);
  ConsoleNewLine();
  ConsoleWrite(message);
  ConsoleNewLine();
  pc::dos::WriteErrorLine(message.view());
  if (missing_file != nullptr) {
    pc::LogNote(pc::DescribePath(missing_file->view(), pc::dos::kFileNotFound));
  }
  if (host_hint != nullptr) pc::LogNote(host_hint);
  SessionLog.End = SessionEnd::kStartUpError;
  pc::Halt(0);
}

[[noreturn]] void FileNotFound(const pc::Text255& directory, const char* kind,
                               const pc::Text255& name) {
  ReportFatal(pc::Text255("\xFE File Not Found: ")
                  .append(UpperStr(directory).view())
                  .append(kind)
                  .append(NodeText().view()),
              &name);
}

}  // namespace

void FatalError(const pc::Text255& message) {
  ReportFatal(message, nullptr);
}

void OpenCaptureFile() {
  pc::Text255 name = DoorState.HostConfig.Get(HostConfig::CaptureDir);
  name.append("\\SXCAP").append(NodeText().view()).append(".CAP");
  if (FileExists(name)) {
    pc::CheckIo(pc::dos::AppendText(DoorState.CaptureFile, name.view()));
  } else {
    pc::CheckIo(pc::dos::RewriteText(DoorState.CaptureFile, name.view()));
  }
}

void DoorStartUp() {
  if (pc::dos::ParamCount() == 0) FatalError("Usage  : QuikSift <Nd>         ");

  pc::CountedString<80> argument(pc::dos::ParamStr(1));
  int32_t node = 0;
  if (!ParseNumber(argument.view(), node) || node < 1 || node > 255) {
    FatalError(pc::Text255("\xFE Invalid Node Number!"));
  }
  DoorState.NodeNumber = static_cast<uint8_t>(node);

  DoorState.BbsDir.assign(pc::dos::GetEnv("SYSTEM"));
  if (!DoorState.BbsDir.empty() && DoorState.BbsDir.back() != '\\')
    DoorState.BbsDir.push_back('\\');
  if (DoorState.BbsDir.empty()) {
    ReportFatal(
        pc::Text255("\xFE You Must have enviroment SYSTEM set to point to your bbs path!\r\n"
                    "\xFE Example: SET SYSTEM=C:\\BBS\\"),
        nullptr,
        "SYSTEM is not set: on Linux, export SYSTEM='C:\\BBS' with QUICKSIFT_DRIVE_C naming "
        "drive C's host directory, or SYSTEM=/srv/bbs/BBS (a host path)");
  }

  pc::Text255 config_name =
      pc::Text255(DoorState.BbsDir).append("\\CONFIG.").append(NodeText().view());
  if (!FileExists(config_name)) FileNotFound(DoorState.BbsDir, "\\CONFIG.", config_name);
  DoorState.HostConfig.bytes.fill(0);
  ReadRecordOnce(config_name, HostConfig::kSize, DoorState.HostConfig.bytes.data(),
                 pc::dos::ShareMode::kDenyNone);

  pc::Text255 drop_name = DropFileName();
  if (!FileExists(drop_name)) {
    FileNotFound(DoorState.HostConfig.Get(HostConfig::DropDir), "\\SXDOOR.", drop_name);
  }
  ReadRecordOnce(drop_name, Drop::kSize, DoorState.Drop.bytes.data(),
                 pc::dos::ShareMode::kCompatibility);
  g_drop_read = true;
  ReportDoorStarted();

  if (DoorState.CaptureOn()) OpenCaptureFile();

  // A local session never opens the port: a caller waiting on its line
  // would see nothing until the inactivity limit ends the visit.
  std::string line;
  if (DoorState.LocalMode() &&
      pc::ComLineServesACaller(
          static_cast<uint8_t>(DoorState.HostConfig.Get(HostConfig::ComPortNumber) - 1), line)) {
    pc::LogNote("SXDOOR." + std::string(NodeText().view()) + " says the caller is local, but " +
                line + " is a caller's line: nothing is sent there");
  }

  if (!DoorState.LocalMode()) {
    DoorState.Port = nullptr;
    DoorState.PortIndex =
        static_cast<uint8_t>(DoorState.HostConfig.Get(HostConfig::ComPortNumber) - 1);
    // The sysop set up a line for another port than the node's own.
    if (std::string note = pc::DefaultLineNote(DoorState.PortIndex); !note.empty()) {
      pc::LogNote("CONFIG." + std::string(NodeText().view()) + " names COM" +
                  std::to_string(DoorState.PortIndex + 1) + "; " + note);
    }
    SetPortTableEntry(DoorState.PortIndex,
                      static_cast<uint16_t>(
                          TextToNumber(DoorState.HostConfig.Get(HostConfig::PortBaseText).view())),
                      DoorState.HostConfig.Get(HostConfig::PortIrq),
                      static_cast<uint8_t>(TextToNumber(
                          DoorState.HostConfig.Get(HostConfig::PortVectorText).view())));
    PortProcs.InitPort(DoorState.Port, DoorState.PortIndex, kFirstOpenInSize, kFirstOpenOutSize);
    DoorState.PortError = PortStatus;
    if (DoorState.PortError != 0) PortOpenFailed();
    ClearPortOptions(DoorState.Port, kKeepLineOnClose);
    SetDtr(DoorState.Port, true);
    SetRts(DoorState.Port, true);
    OpenDoorPort();
  }

  DoorState.GraphicsMode = DoorState.Drop.Get(Drop::Graphics) == "ANS" ? "ANS" : "ASC";
  DoorState.CursorX = ConsoleWhereX();
  DoorState.CursorY = ConsoleWhereY();
  DoorState.ScreenRows = LocalConsole.WindowBottom;
  SetTextWindow(1, DoorState.StatusLineOn() ? 3 : 1, 80, DoorState.ScreenRows);
  DoorState.StatusTicks = static_cast<uint32_t>(BiosTicks());
  DoorState.LastKeyTicks = static_cast<uint32_t>(BiosTicks());
  DoorState.TimeWarned = false;
  if (DoorState.StatusLineOn()) {
    DrawStatusLine(StatusLinePart::kBlankBar);
    DrawStatusLine(StatusLinePart::kWhole);
  }
  if (DoorState.StatusLineOn()) {
    ConsoleGoto(DoorState.CursorX, static_cast<uint8_t>(DoorState.CursorY - 2));
  } else {
    ConsoleGoto(DoorState.CursorX, static_cast<uint8_t>(DoorState.CursorY - 1));
    ConsoleNewLine();
  }
}

void OpenDoorPort() {
  if (DoorState.LocalMode()) return;
  if (DoorState.Port != nullptr) ClosePort(DoorState.Port);
  DoorState.PortIndex =
      static_cast<uint8_t>(DoorState.HostConfig.Get(HostConfig::ComPortNumber) - 1);
  PortProcs.InitPort(DoorState.Port, DoorState.PortIndex, kDoorBufferSize, kDoorBufferSize);
  DoorState.PortError = PortStatus;
  if (DoorState.PortError != 0) PortOpenFailed();
  SetLine(DoorState.Port, DoorState.Drop.Get(Drop::BaudRate), 0, 8, 1);
  ClearPortOptions(DoorState.Port, kKeepLineOnClose);
  SetDtr(DoorState.Port, true);
  SetRts(DoorState.Port, true);
}

namespace {

// Writes the record over the one in the drop file, where it is: the file
// keeps its inode, owner, mode and links, and its directory need not be
// writable. One write of a whole record over one the file already holds
// needs no new room on the disk, so a full disk or an end half-way leaves
// the old record or the new; should the write stop part-way all the same,
// the old bytes go back. Not possible when the file is missing, shorter than
// a record, a link or not a regular file, or not writable.
uint16_t OverwriteDropFile(const pc::Text255& name) {
  pc::dos::RecordFile file;
  uint16_t error = pc::dos::UpdateRecordFile(file, name.view(), Drop::kSize);
  if (error != 0) return error;
  Drop old_record;
  error = pc::dos::ReadRecord(file, old_record.bytes.data());
  if (error == 0) error = pc::dos::SeekRecord(file, 0);
  if (error == 0) {
    error = pc::dos::WriteRecord(file, DoorState.Drop.bytes.data());
    if (error != 0 && pc::dos::SeekRecord(file, 0) == 0) {
      (void)pc::dos::WriteRecord(file, old_record.bytes.data());
    }
  }
  uint16_t close_error = pc::dos::CloseRecordFile(file);
  return error != 0 ? error : close_error;
}

// Writes the record to a new file beside the drop file and renames it over
// the old name, which keeps the old file's owner and mode: the board finds
// the old record or the new one, whole. The temporary file is only ever a
// new one: whatever has its name (left by a run that ended half-way, or a
// link someone put there) is removed first, never written through. When any
// step fails the temporary file goes and the old record stays.
uint16_t ReplaceDropFile(const pc::Text255& name) {
  pc::Text255 temporary_name = DoorState.HostConfig.Get(HostConfig::DropDir)
                                   .append("\\SXTMP")
                                   .append(NodeText().view())
                                   .append(".$$$");
  pc::dos::RecordFile file;
  uint16_t error = pc::dos::CreateNewRecordFile(file, temporary_name.view(), Drop::kSize);
  if (error == pc::dos::kFileExists) {
    (void)pc::dos::EraseFile(temporary_name.view());
    error = pc::dos::CreateNewRecordFile(file, temporary_name.view(), Drop::kSize);
  }
  if (error != 0) return error;
  error = pc::dos::WriteRecord(file, DoorState.Drop.bytes.data());
  uint16_t close_error = pc::dos::CloseRecordFile(file);
  if (error == 0) error = close_error;
  if (error == 0) error = pc::dos::RenameFile(temporary_name.view(), name.view());
  if (error != 0) (void)pc::dos::EraseFile(temporary_name.view());
  return error;
}

// The record is written over the old one in place; only where that cannot
// be done does a new file take the old one's place. Either way a failure
// leaves the old record whole.
uint16_t WriteDropRecord() {
  pc::Text255 name = DropFileName();
  uint16_t error = OverwriteDropFile(name);
  if (error != 0) error = ReplaceDropFile(name);
  if (error == 0) g_drop_saved = true;
  return error;
}

}  // namespace

void SaveDropFile() {
  if (DoorState.CaptureOn()) pc::CheckIo(pc::dos::CloseText(DoorState.CaptureFile));
  DoorState.Drop.Set(Drop::TimeLeftSecs, TimeLeft());
  pc::CheckIo(WriteDropRecord());
  if (!DoorState.LocalMode() && DoorState.Port != nullptr) {
    DrainCallerOutput();
    ClosePort(DoorState.Port);
  }
}

void DrainCallerOutput() {
  if (!DoorState.LocalMode() && DoorState.Port != nullptr) DrainOutput(DoorState.Port, kDrainTicks);
}
