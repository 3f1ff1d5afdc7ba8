#include "packer/message_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "display/output.h"
#include "display/upper_str.h"
#include "door/door_utils.h"
#include "door/input.h"
#include "door/node_status.h"
#include "door/session_log.h"
#include "packer/board_files.h"
#include "packer/message_text.h"
#include "packer/packer_state.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_record_files.h"
#include "pc/dos/dos_text_files.h"
#include "pc/dos/sysop_notes.h"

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

// An entry's header lines, put together here and written in one go.
class EntryText {
 public:
  EntryText& Add(std::string_view text) {
    const std::size_t take = std::min(text.size(), sizeof bytes_ - size_);
    std::memcpy(bytes_ + size_, text.data(), take);
    size_ += take;
    return *this;
  }
  EntryText& Line(std::string_view text) { return Add(text).Add("\r\n"); }
  // The text cut or padded with spaces to exactly `width` characters.
  EntryText& AddPadded(std::string_view text, std::size_t width) {
    text = text.substr(0, width);
    Add(text);
    const std::size_t pad = std::min(width - text.size(), sizeof bytes_ - size_);
    std::memset(bytes_ + size_, ' ', pad);
    size_ += pad;
    return *this;
  }
  std::string_view view() const { return std::string_view(bytes_, size_); }

 private:
  // The longest header: two banners, three labelled lines with a 255-byte
  // conference name and a 53-byte date, and the empty line.
  char bytes_[1024];
  std::size_t size_ = 0;
};

void WriteEntryHeader(pc::dos::TextFile& packet, EntryKind kind, const Text255& number,
                      const Text255& conference_name, const MessageHeader& header) {
  EntryText entry;
  entry.Line(kBanner);
  entry.Add("To      : ").AddPadded(header.Get(MessageHeader::To).view(), kHeaderFieldWidth);
  entry.Add("   Posted : ").Line(header.Get(MessageHeader::Posted).view());
  entry.Add("From    : ").AddPadded(header.Get(MessageHeader::From).view(), kHeaderFieldWidth);
  entry.Add("   #/Conf : ").Add(number.view());
  entry.Add(" (").Add(conference_name.view()).Line(")");
  entry.Add("Subject : ").AddPadded(header.Get(MessageHeader::Subject).view(), kHeaderFieldWidth);
  entry.Line(kind == EntryKind::kPrivate ? "   Status : private/unread"
                                         : "   Status : public message");
  entry.Line(kBanner);
  entry.Line("");
  Note(pc::dos::Write(packet, entry.view()));
}

// Whether a name is the caller's: the same length and the same characters
// once a-z are turned to A-Z (UpperStr's rule), without making the upper-case
// copy of every name the scan compares.
bool IsCallersName(std::string_view name, const Text255& caller_upper) {
  if (name.size() != caller_upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != caller_upper[i])
      return false;
  }
  return true;
}

void CopyText(pc::dos::TextFile& text, pc::dos::TextFile& packet) {
  if (!CopyTextLines(text, packet)) Packer.PacketWriteFailed = true;
  Note(pc::dos::WriteLn(packet, ""));
  Note(pc::dos::WriteLn(packet, ""));
}

}  // namespace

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
  bool to_caller = IsCallersName(header.Get(MessageHeader::To).view(), Packer.UserNameUpper);
  bool from_caller = IsCallersName(header.Get(MessageHeader::From).view(), Packer.UserNameUpper);
  bool is_private = to_caller && status == '*';
  bool is_public = from_caller || status == ' ' || status == '-';
  // A message the caller wrote to themselves, still unread, is one message:
  // it gets its private entry with the text and no second, text-less
  // public entry.
  if (is_private || is_public) {
    Packer.ConfHasMail = true;
    ++SessionLog.MessagesPacked;
    WriteEntryHeader(packet, is_private ? EntryKind::kPrivate : EntryKind::kPublic, digits,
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
  if (uint16_t error =
          pc::dos::ResetRecordFile(headers, headers_name.view(), MessageHeader::kSize)) {
    // A message base without its header file holds no messages we can
    // read. The screen line is completed as for an empty base, but the
    // conference counts as not scanned, so its pointer is not stored (the
    // messages may reappear once the file is back). A base that has never
    // had a message may have no header file; any other failure is the
    // sysop's to know of.
    if (error != pc::dos::kFileNotFound) {
      pc::LogNote("no mail read in conference " + std::string(conference_name.view()) + ": " +
                  pc::DescribePath(headers_name.view(), error));
    }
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
