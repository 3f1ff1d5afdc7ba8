#include "packer/message_scan.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "display/output.h"
#include "door/door_utils.h"
#include "door/input.h"
#include "door/node_status.h"
#include "door/session_log.h"
#include "packer/host_files.h"
#include "packer/packer_state.h"

namespace {

constexpr std::size_t kHeaderFieldWidth = 30;
constexpr std::size_t kTextNameDigits = 8;
constexpr std::string_view kBanner =
    "===============================================================================";
static_assert(kBanner.size() == 79);

enum class EntryKind { kPrivate, kPublic };

// Every packet write goes through here so that one failure anywhere (a full
// disk) is remembered for the rest of the run.
void Note(uint16_t error) {
  if (error != 0) Packer.PacketWriteFailed = true;
}

void WriteEntryHeader(pc::dos::TextFile& packet, EntryKind kind, int32_t number,
                      const Text255& conference_name, const MessageHeader& header) {
  Note(pc::dos::WriteLn(packet, kBanner));
  Note(pc::dos::Write(packet, "To      : "));
  Note(pc::dos::Write(packet, PadField(header.Get(MessageHeader::To), kHeaderFieldWidth).view()));
  Note(pc::dos::Write(packet, "   Posted : "));
  Note(pc::dos::WriteLn(packet, header.Get(MessageHeader::Posted).view()));
  Note(pc::dos::Write(packet, "From    : "));
  Note(pc::dos::Write(packet, PadField(header.Get(MessageHeader::From), kHeaderFieldWidth).view()));
  Note(pc::dos::Write(packet, "   #/Conf : "));
  Note(pc::dos::Write(packet, NumberToText(number).view()));
  Note(pc::dos::Write(packet, " ("));
  Note(pc::dos::Write(packet, conference_name.view()));
  Note(pc::dos::WriteLn(packet, ")"));
  Note(pc::dos::Write(packet, "Subject : "));
  Note(pc::dos::Write(packet,
                      PadField(header.Get(MessageHeader::Subject), kHeaderFieldWidth).view()));
  Note(pc::dos::WriteLn(packet, kind == EntryKind::kPrivate ? "   Status : private/unread"
                                                            : "   Status : public message"));
  Note(pc::dos::WriteLn(packet, kBanner));
  Note(pc::dos::WriteLn(packet, ""));
}

void CopyText(pc::dos::TextFile& text, pc::dos::TextFile& packet) {
  Text255 line;
  while (!pc::dos::TextEof(text)) {
    if (pc::dos::ReadLn(text, line) != 0) break;
    Note(pc::dos::WriteLn(packet, line.view()));
  }
  Note(pc::dos::WriteLn(packet, ""));
  Note(pc::dos::WriteLn(packet, ""));
}

}  // namespace

Text255 PadField(const Text255& text, std::size_t width) {
  Text255 field(text.view().substr(0, width));
  field.resize(width, ' ');
  return field;
}

void CopyMessage(const Text255& conference_dir, pc::dos::TextFile& packet, int32_t number,
                 const Text255& conference_name, const MessageHeader& header) {
  const Text255 digits = NumberToText(number);
  Text255 path = conference_dir;
  path += "\\Msgbase\\";
  // "0" in front until the name has eight digits.
  if (digits.size() < kTextNameDigits)
    path += std::string_view("00000000", kTextNameDigits - digits.size());
  path += digits.view();
  path += ".Msg";

  pc::dos::TextFile text;
  if (pc::dos::ResetText(text, path.view()) != 0) return;

  char status = header.Get(MessageHeader::Status);
  bool to_caller = UpperStr(header.Get(MessageHeader::To)) == Packer.UserNameUpper;
  bool from_caller = UpperStr(header.Get(MessageHeader::From)) == Packer.UserNameUpper;
  bool is_private = to_caller && status == '*';
  bool is_public = from_caller || status == ' ' || status == '-';
  // A message the caller wrote to themselves, still unread, is one message:
  // it gets its private entry with the text and no second, text-less
  // public entry.
  if (is_private || is_public) {
    Packer.ConfHasMail = true;
    ++SessionLog.MessagesPacked;
    WriteEntryHeader(packet, is_private ? EntryKind::kPrivate : EntryKind::kPublic, number,
                     conference_name, header);
    CopyText(text, packet);
    // The watchers see the packet grow, counted as it is written rather
    // than asked of the file (a system call a message).
    ReportPacket(SessionLog.MessagesPacked, static_cast<int32_t>(std::min<int64_t>(
                                                pc::dos::TextBytesWritten(packet), INT32_MAX)));
  }
  pc::dos::CloseText(text);
}

void ScanConference(pc::dos::TextFile& packet, int32_t last_read, const Text255& conference_dir,
                    const Text255& conference_name) {
  if (!HasMessageAreas(conference_dir)) {
    Packer.ConfFound = false;
    return;
  }
  Packer.ConfFound = true;

  pc::dos::RecordFile headers;
  Text255 headers_name = conference_dir;
  headers_name += "\\Msgbase\\Headers.Dat";
  if (pc::dos::ResetRecordFile(headers, headers_name.view(), MessageHeader::kSize) != 0) {
    // A message base without its header file holds no messages we can
    // read. The screen line is completed as for an empty base, but the
    // conference counts as not scanned, so its pointer is not stored (the
    // messages may reappear once the file is back).
    Packer.ConfFound = false;
    WriteLine("No Mail Found!");
    return;
  }
  int32_t newest = 0;
  pc::dos::RecordCount(headers, newest);
  Packer.NewLastRead = newest;

  // A negative pointer is damage in the user file; scanning from the first
  // message loses nothing.
  int32_t position = last_read < 0 ? 0 : last_read;
  if (position < newest && pc::dos::SeekRecord(headers, position) == 0) {
    MessageHeader header;
    // The record count taken above marks the end: asking the file for its
    // end before each record would cost two more system calls a message.
    while (position < newest) {
      // The scan does not poll, but a caller who is gone ends the visit
      // here, not only once a long scan is over.
      WatchCarrier();
      if (pc::dos::ReadRecord(headers, header.bytes.data()) != 0) break;
      ++position;
      CopyMessage(conference_dir, packet, position, conference_name, header);
    }
  }
  pc::dos::CloseRecordFile(headers);

  // The conference's entries must be on disk before its pointer may move:
  // a failure that only shows when the buffer is written out later would
  // otherwise lose messages whose pointer was already stored.
  Note(pc::dos::Flush(packet));

  if (Packer.ConfHasMail) {
    WriteLine("Found Some Mail!");
    Packer.AnyMail = true;
  } else {
    WriteLine("No Mail Found!");
  }
}
