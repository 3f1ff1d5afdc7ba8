#include "packer/board_files.h"

#include <climits>
#include <new>
#include <string>
#include <string_view>

#include "display/output.h"
#include "display/upper_str.h"
#include "door/chat_pause.h"
#include "door/door_utils.h"
#include "door/session_log.h"
#include "pc/core/memory.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_record_files.h"
#include "pc/dos/dos_text_files.h"
#include "pc/dos/sysop_notes.h"
#include "pc/runtime/heap.h"
#include "pc/runtime/runtime.h"
#include "serial/tick_timer.h"

PackerState Packer;

void* FarLink::Get(uint32_t size) const {
  pc::FarPtr far{static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
                 static_cast<uint16_t>(bytes[0] | bytes[1] << 8)};
  if (far == pc::FarPtr{}) return nullptr;
  return pc::HostPointer(far, size);
}

void FarLink::Set(void* record) {
  pc::FarPtr far = record == nullptr ? pc::FarPtr{} : pc::FarPointerOf(record);
  bytes = {static_cast<uint8_t>(far.offset), static_cast<uint8_t>(far.offset >> 8),
           static_cast<uint8_t>(far.segment), static_cast<uint8_t>(far.segment >> 8)};
}

ConferenceEntry* ConferenceEntry::Next() const {
  return static_cast<ConferenceEntry*>(next_.Get(kConferenceEntrySize));
}

void ConferenceEntry::SetNext(ConferenceEntry* next) {
  next_.Set(next);
}

PendingPointer* PendingPointer::Next() const {
  return static_cast<PendingPointer*>(next_.Get(sizeof(PendingPointer)));
}

void PendingPointer::SetNext(PendingPointer* next) {
  next_.Set(next);
}

namespace {

constexpr uint8_t kQwkFormat = 0;
constexpr int32_t kLastConferenceNumber = 255;
constexpr std::size_t kPacketBaseLength = 8;

// Reads record 0 of a board's record file; every failure is fatal, a file
// shorter than one record included.
void ReadFirstRecord(std::string_view path, uint8_t* record, uint16_t record_size) {
  pc::dos::RecordFile file;
  pc::CheckIo(pc::dos::ResetRecordFile(file, path, record_size));
  pc::CheckIo(pc::dos::ReadRecord(file, record));
  pc::CheckIo(pc::dos::CloseRecordFile(file));
}

// The packet's base name comes from the command line: anything that could
// make it name a file outside the packet directory (a path separator, a
// drive colon) or an awkward name (spaces, control bytes) becomes '_'. A
// base of dots alone, or none, would leave the packet's name without its
// extension (what the packing batch file gets) naming the packet directory
// itself or the one above it, so its dots become '_' too, and an empty
// base is "_".
Text255 SafePacketBase(std::string_view argument) {
  Text255 base(argument.substr(0, kPacketBaseLength));
  bool only_dots = true;
  for (std::size_t i = 0; i < base.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(base[i]);
    if (c == '\\' || c == '/' || c == ':' || c == ' ' || c < 0x20 || c == 0x7F) base[i] = '_';
    if (base[i] != '.') only_dots = false;
  }
  if (only_dots) {
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = '_';
    if (base.empty()) base.push_back('_');
  }
  return base;
}

Text255 Joined(const Text255& dir, std::string_view name) {
  Text255 path = dir;
  path += name;
  return path;
}

}  // namespace

void ReadSetup(const Text255& system_dir) {
  Packer.SystemDir = system_dir;
  Packer.NodeText = Text255(pc::dos::ParamStr(1));

  HostConfig config;
  ReadFirstRecord(Joined(system_dir, "\\Config.").append(Packer.NodeText.view()).view(),
                  config.bytes.data(), HostConfig::kSize);
  Drop drop;
  Text255 drop_dir(config.Get(HostConfig::DropDir));
  ReadFirstRecord(Joined(drop_dir, "\\Sxdoor.").append(Packer.NodeText.view()).view(),
                  drop.bytes.data(), Drop::kSize);

  Packer.PacketDir = config.Get(HostConfig::PacketDir);
  std::string pointers = pc::dos::ParamStr(3);
  Packer.UpdatePointers = pointers == "y" || pointers == "Y";
  Packer.PacketName = Packer.PacketDir;
  Packer.PacketName += "\\";
  Packer.PacketName += SafePacketBase(pc::dos::ParamStr(2)).view();
  Packer.PacketName += ".msg";

  Packer.UserNameUpper = UpperStr(drop.Get(Drop::UserName));
  Packer.AccessGroup = drop.Get(Drop::ConfAccess);
  Packer.AccessListDir = config.Get(HostConfig::AccessListDir);

  Packer.MessageFormatCode = drop.Get(Drop::MessageFormat);
  if (Packer.MessageFormatCode == kQwkFormat) {
    WriteLine("QWK-Messages still not supported by this util. Please change to ASCII.");
    SessionLog.End = SessionEnd::kQwkRefused;
    Pause();
    pc::Halt(1);
  }
  Packer.PortText = NumberToText(config.Get(HostConfig::ComPortNumber));
}

Text255 NextWord(Text255& line) {
  std::string_view rest = line.view();
  std::size_t word_end = rest.find(' ');
  if (word_end == std::string_view::npos) word_end = rest.size();
  Text255 word(rest.substr(0, word_end));
  std::size_t next = word_end;
  while (next < rest.size() && rest[next] == ' ') ++next;
  line = Text255(rest.substr(next));
  return word;
}

ConferenceEntry* FindConference(ConferenceEntry* start, int32_t number, bool& found) {
  ConferenceEntry* entry = start;
  while (entry->Number != number && entry->Next() != nullptr) entry = entry->Next();
  found = entry->Number == number;
  return entry;
}

void BuildConferenceList(ConferenceEntry*& list, const pc::CountedString<3>& access_group) {
  pc::dos::TextFile nfo;
  Text255 nfo_name = Joined(Packer.AccessListDir, "\\");
  nfo_name += access_group.view();
  nfo_name += ".Nfo";
  pc::CheckIo(pc::dos::ResetText(nfo, nfo_name.view()));
  int32_t out_of_range = 0;
  int32_t first_out_of_range = 0;
  while (!pc::dos::TextEof(nfo)) {
    Text255 line;
    pc::CheckIo(pc::dos::ReadLn(nfo, line));
    NextWord(line);
    int32_t number = 0;
    if (!ParseNumber(NextWord(line).view(), number)) continue;
    if ((number < 0 || number > kLastConferenceNumber) && out_of_range++ == 0) {
      first_out_of_range = number;
    }
    void* block = pc::HeapAllocateOrDie(kConferenceEntrySize);
    auto* entry = new (block) ConferenceEntry;
    entry->Number = static_cast<uint8_t>(static_cast<uint32_t>(number));
    entry->Name = NextWord(line);
    entry->SetNext(list);
    list = entry;
  }
  pc::CheckIo(pc::dos::CloseText(nfo));
  if (out_of_range != 0) {
    pc::LogNote(std::string(nfo_name.view()) + " lists " + std::to_string(out_of_range) +
                " conference" + (out_of_range == 1 ? "" : "s") + " numbered outside 0 to 255 (" +
                (out_of_range == 1 ? "" : "the first is ") + std::to_string(first_out_of_range) +
                "): the door keeps a conference's number modulo 256, so "
                "these are not scanned as themselves");
  }

  // The first entry of each conference number, where FindConference from the
  // front of the list would stop: it starts there, so a ConfCfg line costs
  // one look instead of a walk of the list (a board of 255 conferences
  // walked it 32,000 times).
  ConferenceEntry* first_of[256] = {};
  for (ConferenceEntry* entry = list; entry != nullptr; entry = entry->Next()) {
    if (first_of[entry->Number] == nullptr) first_of[entry->Number] = entry;
  }
  pc::dos::TextFile conf_cfg;
  Text255 cfg_name = Joined(Packer.SystemDir, "\\ConfCfg.");
  cfg_name += Packer.NodeText.view();
  pc::CheckIo(pc::dos::ResetText(conf_cfg, cfg_name.view()));
  while (!pc::dos::TextEof(conf_cfg)) {
    Text255 line;
    pc::CheckIo(pc::dos::ReadLn(conf_cfg, line));
    if (!(NextWord(line) == "CONFERENCE")) continue;
    int32_t number = 0;
    if (!ParseNumber(NextWord(line).view(), number)) continue;
    // No entry of that number (or one outside 0..255): not found.
    if (number < 0 || number > 255 || first_of[number] == nullptr) continue;
    bool found = false;
    ConferenceEntry* entry = FindConference(first_of[number], number, found);
    if (!found) continue;
    NextWord(line);
    entry->Path = NextWord(line);
  }
  pc::CheckIo(pc::dos::CloseText(conf_cfg));
}

void PopConference(ConferenceEntry*& list) {
  ConferenceEntry* first = list;
  list = first->Next();
  pc::HeapFree(first, kConferenceEntrySize);
}

bool FindUser(const Text255& conference_dir, UserRecord& record, int32_t& record_no) {
  // A conference that ConfCfg gave no directory has no user file; opening
  // "\Users.Cnf" would look at the root of the file system instead.
  if (conference_dir.empty()) return false;
  pc::dos::RecordFile users;
  pc::CheckIo(pc::dos::ResetRecordFile(users, Joined(conference_dir, "\\Users.Cnf").view(),
                                       UserRecord::kSize));
  bool found = false;
  int32_t position = 0;
  UserRecord candidate;
  while (!pc::dos::RecordEof(users)) {
    pc::CheckIo(pc::dos::ReadRecord(users, candidate.bytes.data()));
    if (UpperStr(candidate.Get(UserRecord::Name)) == Packer.UserNameUpper) {
      record = candidate;
      record_no = position;
      found = true;
      break;
    }
    ++position;
  }
  pc::CheckIo(pc::dos::CloseRecordFile(users));
  return found;
}

bool HasMessageAreas(const Text255& conference_dir) {
  if (conference_dir.empty()) return false;
  pc::dos::TextFile data;
  Text255 name = Joined(conference_dir, "\\Confdata.");
  name += Packer.NodeText.view();
  pc::CheckIo(pc::dos::ResetText(data, name.view()));
  bool has_areas = false;
  while (!pc::dos::TextEof(data)) {
    Text255 line;
    pc::CheckIo(pc::dos::ReadLn(data, line));
    if (line == "CONF_MSGAREAS") has_areas = true;
  }
  pc::CheckIo(pc::dos::CloseText(data));
  return has_areas;
}

namespace {

// Another node holds a user record's lock only for the moment it takes to
// write it; one held for longer than this is left alone.
constexpr int32_t kRecordLockTicks = 18;  // about a second

bool IsTheCaller(const UserRecord& record) {
  return UpperStr(record.Get(UserRecord::Name)) == Packer.UserNameUpper;
}

// The byte offset of a user record in a file of 1-byte records, if the
// record and all of it can be reached there.
bool RecordOffset(int32_t record_no, int32_t& offset) {
  int64_t at = int64_t{record_no} * UserRecord::kSize;
  if (record_no < 0 || at + UserRecord::kSize > INT32_MAX) return false;
  offset = static_cast<int32_t>(at);
  return true;
}

bool ReadUserAt(pc::dos::RecordFile& users, int32_t offset, UserRecord& record) {
  return pc::dos::SeekRecord(users, offset) == 0 &&
         pc::dos::ReadBlock(users, record.bytes.data(), UserRecord::kSize) == 0;
}

bool LockUser(pc::dos::RecordFile& users, int32_t offset) {
  TickTimer timer;
  SetTimer(timer, kRecordLockTicks);
  for (;;) {
    uint16_t error = pc::dos::LockRecords(users, offset, UserRecord::kSize);
    if (error != pc::dos::kLockViolation) return error == 0;
    if (TimerExpired(timer)) return false;
  }
}

enum class Stored : uint8_t { kYes, kNotTheCaller, kLocked, kFailed };

// Under the record's lock: if it holds the caller with the pointer the scan
// started from, its LastRead becomes the record's, and no other byte of the
// file changes.
Stored StoreIfCaller(pc::dos::RecordFile& users, const Text255& conference_dir, int32_t record_no,
                     const UserRecord& record, int32_t last_read_found) {
  int32_t offset = 0;
  if (!RecordOffset(record_no, offset)) return Stored::kNotTheCaller;
  if (!LockUser(users, offset)) return Stored::kLocked;
  Stored stored = Stored::kNotTheCaller;
  UserRecord current;
  if (ReadUserAt(users, offset, current) && IsTheCaller(current) &&
      current.Get(UserRecord::LastRead) != last_read_found) {
    // The board moved the pointer itself during the visit: its value is the
    // newer word on what the caller has read.
    pc::LogNote(std::string("last-read pointer left as the board set it: ")
                    .append(Joined(conference_dir, "\\Users.Cnf").view())
                    .append(" record ")
                    .append(std::to_string(record_no))
                    .append(" went from ")
                    .append(std::to_string(last_read_found))
                    .append(" to ")
                    .append(std::to_string(current.Get(UserRecord::LastRead)))
                    .append(" during the visit; the door's ")
                    .append(std::to_string(record.Get(UserRecord::LastRead)))
                    .append(" is not stored"));
    stored = Stored::kFailed;
  } else if (IsTheCaller(current)) {
    constexpr auto kField = UserRecord::LastRead;
    bool written = pc::dos::SeekRecord(users, offset + static_cast<int32_t>(kField.offset)) == 0 &&
                   pc::dos::WriteBlock(users, record.bytes.data() + kField.offset,
                                       kField.End() - kField.offset) == 0;
    stored = written ? Stored::kYes : Stored::kFailed;
  }
  pc::dos::UnlockRecords(users, offset, UserRecord::kSize);
  return stored;
}

}  // namespace

void WriteUserRecord(const Text255& conference_dir, int32_t record_no, const UserRecord& record,
                     int32_t last_read_found) {
  if (conference_dir.empty()) return;
  // A file of 1-byte records: a record is read whole and one field of it
  // written.
  pc::dos::RecordFile users;
  const Text255 users_name = Joined(conference_dir, "\\Users.Cnf");
  if (pc::dos::ResetRecordFile(users, users_name.view(), 1) != 0) return;
  Stored stored = StoreIfCaller(users, conference_dir, record_no, record, last_read_found);
  if (stored == Stored::kNotTheCaller) {
    // The board has moved its users since the scan (it packed the file after
    // deleting one): the caller's record is looked for afresh, first one first.
    UserRecord candidate;
    int32_t offset = 0;
    for (int32_t position = 0;
         RecordOffset(position, offset) && ReadUserAt(users, offset, candidate); ++position) {
      if (position == record_no || !IsTheCaller(candidate)) continue;
      stored = StoreIfCaller(users, conference_dir, position, record, last_read_found);
      if (stored != Stored::kNotTheCaller) break;
    }
  }
  pc::dos::CloseRecordFile(users);
  if (stored == Stored::kLocked) {
    pc::LogNote("last-read pointer not moved in " + std::string(users_name.view()) +
                ": another program held the caller's record locked for over a second; the "
                "mail is offered again next time");
  }
}
