#include "packer/packing.h"

#include <iterator>
#include <string_view>

#include "display/output.h"
#include "door/door_startup.h"
#include "door/door_state.h"
#include "door/door_utils.h"
#include "door/input.h"
#include "door/node_status.h"
#include "door/session_log.h"
#include "packer/packer_state.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_exec.h"
#include "pc/dos/sysop_notes.h"
#include "serial/tick_timer.h"

namespace {

struct Packing {
  const char* offer;  // as the menu names it
  const char* kind;   // as the packing batch file and the session log name it
  const char* extension;
};

// The offers in the order the menu numbers them from 1; any other number
// chosen is the last, no packing.
constexpr Packing kPackings[] = {
    {"ZIP", "ZIP", ".ZIP"},
    {"LHA", "LHA", ".LHA"},
    {"NONE", "ASC", ".ASC"},
};
constexpr int32_t kPackingCount = static_cast<int32_t>(std::size(kPackings));

Packing PackingFor(int32_t choice) {
  return kPackings[choice >= 1 && choice <= kPackingCount ? choice - 1 : kPackingCount - 1];
}

// "1) ZIP, 2) LHA, 3) NONE >: " in the menu's colours.
pc::Text255 PackingMenu() {
  pc::Text255 menu;
  for (int32_t i = 0; i < kPackingCount; ++i) {
    if (i > 0) menu.append(", ");
    const char number[] = {static_cast<char>('1' + i), '\0'};
    menu.append("@X06").append(number).append("@X02)@X07 ").append(kPackings[i].offer);
  }
  return menu.append(" @X02>: @X07");
}

pc::Text255 SystemValue() {
  return pc::Text255(pc::dos::GetEnv("SYSTEM"));
}

}  // namespace

void StripExtension(pc::Text255& name) {
  std::size_t dot = name.view().rfind('.');
  if (dot != std::string_view::npos) name.resize(dot);
}

int32_t RunBatch(const pc::Text255& arguments) {
  std::string comspec = pc::dos::GetEnv("COMSPEC");
  if (comspec.size() > kMaxInterpreterName) comspec.resize(kMaxInterpreterName);
  pc::Text255 line("/C ");
  line.append(arguments.view());
  if (line.size() > kMaxArgumentLine) line.resize(kMaxArgumentLine);
  // The batch file gets the line to itself: what the door queued for the
  // caller (on a paced line it may still be going out) must not follow the
  // batch file's own output, or run into it.
  DrainCallerOutput();
  pc::dos::SwapVectors();
  uint16_t error = pc::dos::Exec(comspec, line.view());
  pc::dos::SwapVectors();
  DoorState.LastKeyTicks = static_cast<uint32_t>(BiosTicks());
  if (error == 0) return pc::dos::GetReturnCode();
  // The sysop's log says why the caller will get nothing.
  pc::LogNote(comspec.empty() ? std::string("cannot run the batch files: COMSPEC is not set")
                              : "cannot run the batch files: COMSPEC=" +
                                    pc::DescribePath(comspec, error, pc::PathUse::kRun));
  return kBatchNotRun;
}

void ChooseCompression() {
  int32_t choice = 0;
  // 0 is a digit but none of the offers: the caller is asked again, as for
  // any other answer that is not one of the methods.
  ReportActivity(NodeActivity::kCompression);
  do {
    WriteLineCoded("@X02Choose Compression Method@X06:");
    WriteCoded(PackingMenu());
    pc::Text255 typed = ReadLine(1);
    if (!ParseNumber(typed.view(), choice)) choice = 0;
  } while (choice <= 0);
  WriteLine("");
  WriteCoded("@X02Compressing MailPackage...");
  StripExtension(Packer.PacketName);
  Packing packing = PackingFor(choice);
  SessionLog.Method = packing.kind;
  Packer.PackedExtension = packing.extension;
  pc::Text255 arguments = SystemValue();
  arguments.append("\\SiftPack.Bat ")
      .append(Packer.PacketName.view())
      .append(" ")
      .append(packing.kind)
      .append(" ")
      .append(Packer.NodeText.view());
  // Whether packing worked shows in the sending step, which has no packed
  // file to send when it did not.
  ReportActivity(NodeActivity::kPacking);
  (void)RunBatch(arguments);
  Packer.PacketName.append(packing.extension);
  WriteLineCoded("Ok@X07");
}

void SendPacket() {
  WriteLine("");
  WriteLineCoded("@X06Press any key to start downloading your Mail.");
  ReportActivity(NodeActivity::kDownloadKey);
  while (GetKey() == 0) {
  }
  WriteLine("Zmodem Ready to Send:");
  WriteLine("Ctrl-X To Cancel.");
  pc::Text255 arguments = SystemValue();
  arguments.append("\\SiftSend.Bat ")
      .append(Packer.PortText.view())
      .append(" ")
      .append(Packer.PacketName.view());
  ReportActivity(NodeActivity::kDownloading);
  Packer.SendReturnCode = RunBatch(arguments);
  // What the transfer's far end sent after the sender stopped reading (a
  // Zmodem receiver repeats its closing header) must not answer the prompts
  // that follow.
  DiscardCallerInput();
  // The sysop's keys pressed while the batch file ran (Alt-H during the
  // transfer) are carried out before the transfer is judged.
  TakeSysopKeys();
  WriteLine("");
}
