#include "packer/program_driver.h"

#include <new>
#include <string>

#include "display/direct_screen.h"
#include "display/local_console.h"
#include "display/output.h"
#include "door/chat_pause.h"
#include "door/door_startup.h"
#include "door/input.h"
#include "door/node_status.h"
#include "door/session_log.h"
#include "packer/board_files.h"
#include "packer/message_scan.h"
#include "packer/packer_state.h"
#include "packer/packing.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_console.h"
#include "pc/dos/dos_text_files.h"
#include "pc/runtime/heap.h"
#include "pc/runtime/runtime.h"
#include "serial/port_procs.h"
#include "serial/tick_timer.h"
#include "serial/uart_setup.h"

namespace {

// Which host file a conference's Users.Cnf is (its directory may be named
// in other letter cases or with doubled separators by another entry): the
// resolved path, and a hash of it.
bool UsersFile(const Text255& conference_dir, std::string& host_path, uint32_t& key) {
  if (conference_dir.empty()) return false;
  Text255 name = conference_dir;
  name.append("\\Users.Cnf");
  if (pc::dos::ResolvePath(name.view(), host_path) != 0) return false;
  key = 2166136261u;  // FNV-1a
  for (char c : host_path) key = (key ^ static_cast<uint8_t>(c)) * 16777619u;
  return true;
}

// A conference's Users.Cnf as UsersFile finds it, asked for at most once
// a conference: the pointer's bookkeeping may need it before the scan and
// after, and a run that keeps no pointer never does.
struct ConferenceUsersFile {
  bool asked = false;
  bool found = false;
  std::string host_path;
  uint32_t key = 0;
};

const ConferenceUsersFile& Ask(ConferenceUsersFile& users, const Text255& conference_dir) {
  if (!users.asked) {
    users.asked = true;
    users.found = UsersFile(conference_dir, users.host_path, users.key);
  }
  return users;
}

// The pointer kept for the caller's record in this conference's Users.Cnf
// by an earlier entry of the list with the same directory (two CONFERENCE
// lines naming it, or a number the .Nfo lists twice), or nullptr.
PendingPointer* PendingFor(const Text255& conference_dir, ConferenceUsersFile& users,
                           int32_t record_no) {
  if (Packer.PendingPointers == nullptr || !Ask(users, conference_dir).found) return nullptr;
  for (PendingPointer* p = Packer.PendingPointers; p != nullptr; p = p->Next()) {
    if (p->UsersFileKey != users.key || p->RecordNo != record_no) continue;
    std::string pending_path;
    uint32_t pending_key = 0;
    if (UsersFile(p->Path, pending_path, pending_key) && pending_path == users.host_path) return p;
  }
  return nullptr;
}

// Scans one conference; true when its new pointer is to be stored, and
// then `users` says which file holds it.
bool ProcessConference(ConferenceEntry& entry, ConferenceUsersFile& users) {
  users = ConferenceUsersFile{};
  Packer.ConfHasMail = false;
  Packer.ConfFound = FindUser(entry.Path, Packer.UserRecord, Packer.UserRecordNo);
  if (!Packer.ConfFound || Packer.UserRecord.Get(UserRecord::ScanFlag) != 1) return false;
  ReportActivity(NodeActivity::kSifting, entry.Name.view());
  // Pointers wait for the delivery: a record scanned already in this run
  // starts from the pointer kept for it, so its messages are packed once,
  // as when the first scan's pointer was stored at once.
  int32_t last_read = Packer.UserRecord.Get(UserRecord::LastRead);
  if (const PendingPointer* pending = PendingFor(entry.Path, users, Packer.UserRecordNo)) {
    last_read = pending->LastRead;
  }
  WriteCoded(
      Text255("@X02Sifting Conference@X06:@X07 [").append(entry.Name.view()).append("] ... "));
  ScanConference(Packer.PacketFile, last_read, entry.Path, entry.Name);
  if (Packer.ConfFound) ++SessionLog.ConferencesScanned;
  // Once a write to the packet has failed, no pointer moves past messages
  // that may never have reached it.
  return ShouldStoreLastRead(Packer);
}

void KeepPointer(const Text255& conference_dir, ConferenceUsersFile& users) {
  if (PendingPointer* pending = PendingFor(conference_dir, users, Packer.UserRecordNo)) {
    pending->LastRead = Packer.NewLastRead;
    return;
  }
  auto* pending = new (pc::HeapAllocateOrDie(sizeof(PendingPointer))) PendingPointer;
  pending->Path = conference_dir;
  pending->RecordNo = Packer.UserRecordNo;
  pending->LastRead = Packer.NewLastRead;
  pending->LastReadFound = Packer.UserRecord.Get(UserRecord::LastRead);
  pending->UsersFileKey = Ask(users, conference_dir).found ? users.key : 0;
  pending->SetNext(Packer.PendingPointers);
  Packer.PendingPointers = pending;
}

// The pointers move only once the caller has the packet: a visit that ends
// before (a hang-up, the time used up, the sysop's end keys, a signal from
// the board, a crash) or a send that failed leaves every pointer as it was,
// and the mail is offered again.
void StorePointers(bool store) {
  while (Packer.PendingPointers != nullptr) {
    PendingPointer* pending = Packer.PendingPointers;
    if (store) {
      UserRecord record;
      record.Set(UserRecord::LastRead, pending->LastRead);
      WriteUserRecord(pending->Path, pending->RecordNo, record, pending->LastReadFound);
    }
    Packer.PendingPointers = pending->Next();
    pc::HeapFree(pending, sizeof(PendingPointer));
  }
}

// The sending batch file did not say it sent the packet (the caller
// cancelled, had no receiver, or the batch file failed or did not run).
void MailNotSent() {
  StorePointers(false);
  WriteLine("\xFE Your mail was not sent. It will be offered again on your next visit.");
  SessionLog.End = SessionEnd::kSendFailed;
  SessionLog.SendReturnCode = Packer.SendReturnCode;
}

pc::ExitProcedure g_saved_exit_proc = nullptr;

// The packet and its packed form hold the caller's mail, private messages
// among it: however the run ends (a hang-up, the sysop's key, the time used
// up, a run-time error, a signal), what the door made goes with it. The
// normal end has deleted both already.
void RemovePacketFiles() {
  pc::ExitProc = g_saved_exit_proc;
  if (Packer.PacketBase.empty()) return;
  if (Packer.PackedExtension != nullptr) {
    (void)pc::dos::EraseFile(Text255(Packer.PacketBase).append(Packer.PackedExtension).view());
  }
  (void)pc::dos::EraseFile(Text255(Packer.PacketBase).append(".msg").view());
  (void)pc::dos::CloseText(Packer.PacketFile);
  Packer.PacketBase.clear();
}

pc::ExitProcedure g_saved_size_exit_proc = nullptr;

// The session log's bytes is the packet's size however the run ends, also
// when it ends in the middle of the scan: what the packet holds is written
// out and measured before the log's line is written (its exit procedure
// runs last). A packet already closed keeps the size taken after the scan.
void NotePacketSizeAtExit() {
  pc::ExitProc = g_saved_size_exit_proc;
  int32_t packet_bytes = 0;
  (void)pc::dos::Flush(Packer.PacketFile);
  if (pc::dos::TextSize(Packer.PacketFile, packet_bytes) == 0) {
    SessionLog.PacketBytes = packet_bytes;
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
  Packer.PacketBase = Packer.PacketName;
  StripExtension(Packer.PacketBase);
  g_saved_exit_proc = pc::ExitProc;
  pc::ExitProc = &RemovePacketFiles;
  // Runs before the removal: the packet is measured while it is still open.
  g_saved_size_exit_proc = pc::ExitProc;
  pc::ExitProc = &NotePacketSizeAtExit;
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
      ConferenceUsersFile users;
      bool keep = ProcessConference(*Packer.ConferenceList, users);
      Text255 conference_dir = Packer.ConferenceList->Path;
      // The entry is given back first: the pointer kept takes its room.
      PopConference(Packer.ConferenceList);
      if (keep) KeepPointer(conference_dir, users);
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
      if (Packer.SendReturnCode == 0) {
        StorePointers(true);
      } else {
        MailNotSent();
      }
      (void)pc::dos::EraseFile(Packer.PacketName.view());
    } else {
      StorePointers(true);
      WriteLineCoded("@X07Sorry, but there is no new mail for you..");
      WriteLine("");
    }
    StripExtension(Packer.PacketName);
    (void)pc::dos::EraseFile(Text255(Packer.PacketName).append(".msg").view());
    (void)pc::dos::CloseText(Packer.PacketFile);
    Packer.PacketBase.clear();
  }

  WriteLineCoded("@X07Thank you for using @X0FQuickSift@X07!");
  WriteLine("");
  Pause();
  if (SessionLog.End != SessionEnd::kSendFailed) SessionLog.End = SessionEnd::kNormal;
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
