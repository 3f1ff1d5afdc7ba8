// A fuzzed conference: its Users.Cnf, Confdata, Msgbase\Headers.Dat and
// message texts, through FindUser, ScanConference into a packet, and the
// last-read pointer stored back with WriteUserRecord as the packer does.
//
// Input: caller's name %% last-read pointer (4 bytes, little-endian, used
// when the caller has no user record) %% Confdata text %% Users.Cnf bytes
// %% Headers.Dat bytes %% text of message 1 %% text of message 2 ...
// (up to 8; a message without its section has no text file).
//
// Proves: no crash or undefined behaviour on any records and texts; the
// scan reports the conference scanned exactly when Confdata names its
// message areas, and the newest message as the header count; the packet
// holds at least one entry for each message from the pointer on that is
// the caller's by the private and public rules and has a text, and exactly
// that many when no text imitates an entry; storing the pointer changes
// the caller's LastRead and no other byte of the user file.
#include "packer/message_scan.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "display/output.h"
#include "display/upper_str.h"
#include "fuzz_support.h"
#include "packer/board_files.h"
#include "pc/dos/dos_text_files.h"
#include "pc/runtime/runtime.h"

namespace {

constexpr std::size_t kMaxTexts = 8;
constexpr std::string_view kEntryStart =
    "===============================================================================\r\nTo      : ";

const qs_fuzz::ScratchDir& Board() {
  return qs_fuzz::Scratch();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t Count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

struct Run {
  Text255 dir;
  int32_t fallback_last_read = 0;
  bool user_found = false;
  int32_t record_no = 0;
  int32_t last_read = 0;
  bool stored = false;
};
Run g_run;

void Body() {
  pc::CheckIo(pc::dos::RewriteText(Packer.PacketFile, Packer.PacketName.view()));
  g_run.user_found = FindUser(g_run.dir, Packer.UserRecord, g_run.record_no);
  g_run.last_read =
      g_run.user_found ? Packer.UserRecord.Get(UserRecord::LastRead) : g_run.fallback_last_read;
  Packer.ConfHasMail = false;
  ScanConference(Packer.PacketFile, g_run.last_read, g_run.dir, Text255("Fuzz"));
  (void)pc::dos::CloseText(Packer.PacketFile);
  if (g_run.user_found && ShouldStoreLastRead(Packer)) {
    Packer.UserRecord.Set(UserRecord::LastRead, Packer.NewLastRead);
    WriteUserRecord(g_run.dir, g_run.record_no, Packer.UserRecord, g_run.last_read);
    g_run.stored = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::size_t present = 0;
  std::vector<std::string_view> in = qs_fuzz::Sections(data, size, 5 + kMaxTexts, &present);
  Board().Clear("CONF");
  Board().MakeDir("CONF/Msgbase");
  Board().Write("CONF/Confdata.3", in[2]);
  Board().Write("CONF/Users.Cnf", in[3]);
  Board().Write("CONF/Msgbase/Headers.Dat", in[4]);
  std::vector<bool> has_text(kMaxTexts + 1, false);
  for (std::size_t i = 1; i <= kMaxTexts && 4 + i < present; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "CONF/Msgbase/%08zu.Msg", i);
    Board().Write(name, in[4 + i]);
    has_text[i] = true;
  }

  qs_fuzz::FreshMachine fresh;
  Packer.NodeText = Text255("3");
  Packer.UserNameUpper = UpperStr(Text255(in[0]));
  Packer.UpdatePointers = true;
  Packer.PacketName = Text255(Board().Path("CONF/packet.msg"));
  g_run = Run{};
  g_run.dir = Text255(Board().Path("CONF"));
  if (in[1].size() >= 4) {
    g_run.fallback_last_read = static_cast<int32_t>(
        static_cast<uint8_t>(in[1][0]) | static_cast<uint8_t>(in[1][1]) << 8 |
        static_cast<uint8_t>(in[1][2]) << 16 | static_cast<uint32_t>(in[1][3]) << 24);
  }

  const int status = pc::RunUntilHalt(Body);
  // A user file that cannot be read whole ends the run (disk read error);
  // nothing else may.
  QS_FUZZ_CHECK(status == -1 || status == 100);
  if (status != -1) return 0;

  // A text line ends at CR (an LF after it is skipped): the line
  // "CONF_MSGAREAS" at the start or after a CR or CR LF.
  const bool has_areas = [&] {
    std::string_view confdata = in[2];
    return confdata.starts_with("CONF_MSGAREAS\r") ||
           confdata.find("\rCONF_MSGAREAS\r") != std::string_view::npos ||
           confdata.find("\r\nCONF_MSGAREAS\r") != std::string_view::npos;
  }();
  // Only these plain forms are predicted, and only without a Ctrl-Z, which
  // ends the text wherever it stands.
  if (has_areas && in[2].find('\x1a') == std::string_view::npos) QS_FUZZ_CHECK(Packer.ConfFound);

  const std::string packet = ReadAll(Board().Path("CONF/packet.msg"));
  if (!Packer.ConfFound) {
    QS_FUZZ_CHECK(packet.empty());
    QS_FUZZ_CHECK(!g_run.stored);
    return 0;
  }
  const std::size_t headers = in[4].size() / MessageHeader::kSize;
  QS_FUZZ_CHECK(Packer.NewLastRead == static_cast<int32_t>(headers));

  std::size_t expected = 0;
  bool imitated = false;
  for (std::size_t n = 1; n <= headers && n <= kMaxTexts; ++n) {
    if (static_cast<int64_t>(n) <= static_cast<int64_t>(g_run.last_read) || !has_text[n]) continue;
    imitated = imitated || in[4 + n].find("To      : ") != std::string_view::npos;
    MessageHeader header;
    std::copy_n(in[4].data() + (n - 1) * MessageHeader::kSize, MessageHeader::kSize,
                header.bytes.data());
    const char status_char = header.Get(MessageHeader::Status);
    const bool mine_to = UpperStr(header.Get(MessageHeader::To)) == Packer.UserNameUpper;
    const bool mine_from = UpperStr(header.Get(MessageHeader::From)) == Packer.UserNameUpper;
    if ((mine_to && status_char == '*') || mine_from || status_char == ' ' || status_char == '-') {
      ++expected;
    }
  }
  const std::size_t entries = Count(packet, kEntryStart);
  QS_FUZZ_CHECK(entries >= expected);
  // Messages past the last text section have no text file, so no entry.
  if (!imitated) {
    QS_FUZZ_CHECK(entries == expected);
    QS_FUZZ_CHECK(Packer.ConfHasMail == (expected > 0));
  }

  if (g_run.stored) {
    const std::string users = ReadAll(Board().Path("CONF/Users.Cnf"));
    QS_FUZZ_CHECK(users.size() == in[3].size());
    const std::size_t at =
        static_cast<std::size_t>(g_run.record_no) * UserRecord::kSize + UserRecord::LastRead.offset;
    for (std::size_t i = 0; i < users.size(); ++i) {
      if (i >= at && i < at + 4) continue;
      QS_FUZZ_CHECK(users[i] == in[3][i]);
    }
    int32_t stored = 0;
    for (int b = 3; b >= 0; --b) stored = stored << 8 | static_cast<uint8_t>(users[at + b]);
    QS_FUZZ_CHECK(stored == Packer.NewLastRead);
  }
  return 0;
}
