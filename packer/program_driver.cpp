#include "packer/program_driver.h"

#include <new>

#include "display/direct_screen.h"
#include "display/local_console.h"
#include "display/output.h"
#include "door/chat_pause.h"
#include "door/door_startup.h"
#include "door/input.h"
#include "door/node_status.h"
#include "door/session_log.h"
#include "packer/host_files.h"
#include "packer/message_scan.h"
#include "packer/packer_state.h"
#include "packer/packing.h"
#include "pc/dos.h"
#include "pc/dos_console.h"
#include "pc/heap.h"
#include "pc/runtime.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_setup.h"

namespace {

// Scans one conference; true when its new pointer is to be stored.
bool ProcessConference(ConferenceEntry& entry) {
  Packer.ConfHasMail = false;
  Packer.ConfFound = FindUser(entry.Path, Packer.UserRecord, Packer.UserRecordNo);
  if (!Packer.ConfFound || Packer.UserRecord.Get(UserRecord::ScanFlag) != 1) return false;
  ReportActivity(NodeActivity::kSifting, entry.Name.view());
  WriteCoded(
      Text255("@X02Sifting Conference@X06:@X07 [").append(entry.Name.view()).append("] ... "));
  ScanConference(Packer.PacketFile, Packer.UserRecord.Get(UserRecord::LastRead), entry.Path,
                 entry.Name);
  if (Packer.ConfFound) ++SessionLog.ConferencesScanned;
  // Once a write to the packet has failed, no pointer moves past messages
  // that may never have reached it.
  return ShouldStoreLastRead(Packer);
}

void KeepPointer(const Text255& conference_dir) {
  auto* pending = new (pc::HeapAllocateOrDie(sizeof(PendingPointer))) PendingPointer;
  pending->Path = conference_dir;
  pending->RecordNo = Packer.UserRecordNo;
  pending->LastRead = Packer.NewLastRead;
  pending->SetNext(Packer.PendingPointers);
  Packer.PendingPointers = pending;
}

// The pointers move only once the caller has the packet: a visit that ends
// before (a hang-up, the time used up, the sysop's end keys, a signal from
// the board, a crash) leaves every pointer as it was, and the mail is
// offered again.
void StorePointers() {
  while (Packer.PendingPointers != nullptr) {
    PendingPointer* pending = Packer.PendingPointers;
    UserRecord record;
    record.Set(UserRecord::LastRead, pending->LastRead);
    WriteUserRecord(pending->Path, pending->RecordNo, record);
    Packer.PendingPointers = pending->Next();
    pc::HeapFree(pending, sizeof(PendingPointer));
  }
}

// Two doors given one packet name (the same argument 2 on two nodes) would
// write into each other's packet. The packet is the door's alone from its
// creation until it is deleted; a door that finds it held by another ends
// here, before the scan, having changed nothing.
void CreatePacket() {
  uint16_t error = pc::dos::RewriteTextExclusive(Packer.PacketFile, Packer.PacketName.view());
  if (error == pc::dos::kSharingViolation) {
    WriteLine("\xFE Your mail packet is being made on another node. Please try again later.");
    pc::dos::WriteErrorLine(Text255("\xFE Mail packet in use by another node: ")
                                .append(Packer.PacketName.view())
                                .view());
    SessionLog.End = SessionEnd::kPacketInUse;
    pc::Halt(0);
  }
  pc::CheckIo(error);
}

void MainSequence() {
  WriteLine("");
  WriteLineCoded("@X0FQuickSift @X071.0  @X08-  @X03ASCII offline mail door@X07");
  WriteLine("");
  Packer.ConferenceList = nullptr;
  ReadSetup(Text255(pc::dos::GetEnv("SYSTEM")));
  BuildConferenceList(Packer.ConferenceList, Packer.AccessGroup);

  if (Packer.ConferenceList != nullptr) {
    CreatePacket();
    Packer.AnyMail = false;
    while (Packer.ConferenceList != nullptr) {
      WatchCarrier();
      bool keep = ProcessConference(*Packer.ConferenceList);
      Text255 conference_dir = Packer.ConferenceList->Path;
      // The entry is given back first: the pointer kept takes its room.
      PopConference(Packer.ConferenceList);
      if (keep) KeepPointer(conference_dir);
    }
    // The packet is complete on disk for the batch files; its handle stays
    // open, and the packet the door's, until it is deleted. Writes to it are
    // not fatal; a failure has been noted already.
    (void)pc::dos::Flush(Packer.PacketFile);
    int32_t packet_bytes = 0;
    if (pc::dos::TextSize(Packer.PacketFile, packet_bytes) == 0)
      SessionLog.PacketBytes = packet_bytes;
    ReportPacket(SessionLog.MessagesPacked, SessionLog.PacketBytes);
    WriteLine("");
    if (Packer.AnyMail) {
      ChooseCompression();
      SendPacket();
      // A caller whose line dropped while the batch file was sending may
      // not have the packet.
      WatchCarrier();
      StorePointers();
      (void)pc::dos::EraseFile(Packer.PacketName.view());
    } else {
      StorePointers();
      WriteLineCoded("@X07Sorry, but there is no new mail for you..");
      WriteLine("");
    }
    StripExtension(Packer.PacketName);
    (void)pc::dos::EraseFile(Text255(Packer.PacketName).append(".msg").view());
    (void)pc::dos::CloseText(Packer.PacketFile);
  }

  WriteLineCoded("@X07Thank you for using @X0FQuickSift@X07!");
  WriteLine("");
  Pause();
  SessionLog.End = SessionEnd::kNormal;
  // The normal end closes the port in the serial driver's exit procedure,
  // which drops what is still queued: the pause prompt's erase, on a line
  // at its real speed, would never reach the caller.
  DrainCallerOutput();
}

}  // namespace

void ProgramMain() {
  // The subsystems come up strictly in this order, each relying on the
  // ones before it. The session log comes first: its line is written once
  // every other exit procedure has settled how the run ends.
  StartSessionLog();
  InitConsole();
  InitVideo();
  PortProcsStartUp();
  UartDriverStartUp();
  DoorInitialisation();
  MainSequence();
}
