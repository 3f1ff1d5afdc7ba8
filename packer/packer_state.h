// The mail packer's run state: one record for the whole run, filled by
// ReadSetup and the conference loop, and the conference list it works
// through. Data only.
#pragma once

#include <array>
#include <cstdint>

#include "door/board_records.h"
#include "pc/core/pstring.h"
#include "pc/dos/dos_text_files.h"

using pc::Text255;

// A far pointer to another record in machine memory (offset, then segment,
// little-endian), as the heap's records link to each other; 0000:0000 for
// none.
struct FarLink {
  std::array<uint8_t, 4> bytes{};

  // The record it leads to, of `size` bytes, or nullptr.
  void* Get(uint32_t size) const;
  void Set(void* record);
};

// One conference still to be processed, allocated from the program's heap.
// The entry is laid out as it was on the original machine, 517 bytes with a
// 4-byte far pointer to the next entry, so the heap holds as many entries as
// it did there.
struct ConferenceEntry {
  uint8_t Number = 0;  // conference number, kept modulo 256
  Text255 Path;        // conference directory; empty until ConfCfg names one
  Text255 Name;        // display name

  // The next entry, or nullptr.
  ConferenceEntry* Next() const;
  void SetNext(ConferenceEntry* next);

 private:
  FarLink next_;
};
inline constexpr uint32_t kConferenceEntrySize = 517;
static_assert(sizeof(ConferenceEntry) == kConferenceEntrySize);
static_assert(alignof(ConferenceEntry) == 1);

// A new last-read pointer for one conference, kept from the scan until the
// caller has the packet, allocated from the program's heap. It is smaller
// than the conference entry given back before it is made, so the list
// never needs more of the heap than the conference list did.
struct PendingPointer {
  Text255 Path;               // the conference directory
  int32_t RecordNo = 0;       // where FindUser found the caller
  int32_t LastRead = 0;       // the value to store
  int32_t LastReadFound = 0;  // the record's value when the scan began
  // A hash of the host file Users.Cnf names, so that a second conference
  // entry with the same directory finds this pointer quickly.
  uint32_t UsersFileKey = 0;

  PendingPointer* Next() const;
  void SetNext(PendingPointer* next);

 private:
  FarLink next_;
};
static_assert(sizeof(PendingPointer) < kConferenceEntrySize);

struct PackerState {
  ConferenceEntry* ConferenceList = nullptr;  // consumed from the front
  ::UserRecord UserRecord;                    // the caller in the current conference
  int32_t UserRecordNo = 0;                   // 0-based record number of UserRecord
  uint8_t MessageFormatCode = 0;              // Drop.MessageFormat (0 = QWK)
  int32_t NewLastRead = 0;                    // computed by ScanConference
  pc::CountedString<3> AccessGroup;           // Drop.ConfAccess
  Text255 UserNameUpper;                      // Drop.UserName in upper case
  Text255 AccessListDir;                      // HostConfig.AccessListDir
  pc::dos::TextFile PacketFile;               // the mail packet being written
  Text255 PacketName;                         // full name, step by step below
  bool ConfFound = false;                     // last FindUser, then: the conference was scanned
  bool ConfHasMail = false;                   // an entry was written for the current conference
  bool AnyMail = false;                       // an entry was written in this run
  Text255 PortText;                           // HostConfig.ComPortNumber as decimal text
  Text255 PacketDir;                          // HostConfig.PacketDir
  bool UpdatePointers = false;                // argument 3 was "y" or "Y"

  // Beyond the board's own fields:
  Text255 NodeText;   // argument 1 exactly as typed: extension of per-node files
  Text255 SystemDir;  // the SYSTEM value exactly as set
  // Some write to the packet failed (a full disk). From then on no last-read
  // pointer may move forward: the messages it would skip may be lost from
  // the packet. Stays set for the rest of the run.
  bool PacketWriteFailed = false;
  // The pointers to store once the packet has been sent, the latest first.
  PendingPointer* PendingPointers = nullptr;
  // The sending batch file's return code (RunBatch): 0 when the caller got
  // the packet; anything else keeps the pointers where they were.
  int32_t SendReturnCode = -1;
  // The files that hold the caller's mail and are the door's to remove
  // however the run ends: the plain packet (from its creation on) and the
  // packed one the packing batch file was asked for (".ZIP", ".LHA" or
  // ".ASC", nullptr before). PacketBase is the packet's name without
  // ".msg", empty when the door made no packet.
  Text255 PacketBase;
  const char* PackedExtension = nullptr;
};

// PacketName as each step leaves it: PacketDir\<base>.msg from ReadSetup
// (the file the scan writes); no extension once ChooseCompression has the
// caller's method (what SiftPack.Bat is given); the packed file's .ZIP, .LHA
// or .ASC after SiftPack.Bat (what SiftSend.Bat sends, deleted after it); no
// extension again at the end, where ".msg" is put back on a copy to delete
// the plain packet.

// The packer's one run state.
extern PackerState Packer;

// Whether the conference just scanned may have its last-read pointer stored
// once the packet has been sent: it was scanned, pointer updates are on,
// and the packet holds everything written so far.
inline bool ShouldStoreLastRead(const PackerState& state) {
  return state.ConfFound && state.UpdatePointers && !state.PacketWriteFailed;
}
