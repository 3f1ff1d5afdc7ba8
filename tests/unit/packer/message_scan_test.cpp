// The message scan and the mail packet it writes.
#include "packer/message_scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "door/session_log.h"
#include "packer/board_files.h"
#include "pc/core/program_status.h"
#include "pc/dos/dos_text_files.h"
#include "pc/machine.h"

namespace {

using qs_test::BoardTest;
using qs_test::Crlf;

// The line printed above and below the header of each entry. Entries recognises a header by it, so
// its length must match the packet's exactly.
const std::string kBanner(79, '=');

// One entry of a packet, as a caller would see it: "2 private (Main): text|lines".
struct Entry {
  std::string summary;
  friend bool operator==(const Entry&, const Entry&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Entry& e) { return out << e.summary; }
};

// Turns a packet back into short summaries, so that tests can compare what was collected without
// repeating the layout. The packet is split at CR LF, each header is located, and the lines up to
// the next header are taken as its text.
std::vector<Entry> Entries(const std::string& packet) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < packet.size()) {
    std::size_t end = packet.find("\r\n", start);
    if (end == std::string::npos) end = packet.size();
    lines.push_back(packet.substr(start, end - start));
    // When the last line has no line end, end is the packet's size and this step goes past it,
    // which ends the loop.
    start = end + 2;
  }
  // An entry starts at a banner with a To line under it. The second banner of a header has an
  // empty line under it and so is not taken for a start. The size check keeps the look at the next
  // line inside the list.
  auto is_entry_start = [&](std::size_t i) {
    return i + 1 < lines.size() && lines[i] == kBanner && lines[i + 1].starts_with("To      : ");
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_entry_start(i)) continue;
    const std::string& from = lines[i + 2];
    // The label is 9 characters long, so what remains is the number and the conference, such as "2
    // (Main)", which is split at its first space below.
    std::string number_and_conf = from.substr(from.find("#/Conf : ") + 9);
    std::size_t space = number_and_conf.find(' ');
    bool is_private = lines[i + 3].ends_with("private/unread");
    std::string summary = number_and_conf.substr(0, space) +
                          (is_private ? " private " : " public ") +
                          number_and_conf.substr(space + 1) + ":";
    // The header takes six lines: banner, To, From, Subject, banner and an empty line. The text
    // therefore starts at i + 6.
    std::size_t j = i + 6;
    std::vector<std::string> text;
    while (j < lines.size() && !is_entry_start(j)) text.push_back(lines[j++]);
    // Every entry ends in two empty lines.
    EXPECT_GE(text.size(), 2u);
    EXPECT_EQ(text[text.size() - 1], "");
    EXPECT_EQ(text[text.size() - 2], "");
    // The two closing empty lines belong to the layout and not to the message, so they are dropped
    // before the text is joined.
    text.resize(text.size() - 2);
    // Lines are joined with '|', so an empty line inside a text shows as "||". A message without
    // text ends its summary at the colon.
    for (std::size_t k = 0; k < text.size(); ++k) summary += (k ? "|" : " ") + text[k];
    entries.push_back({summary});
  }
  return entries;
}

class ScanTest : public BoardTest {
 protected:
  // Scans one conference into a fresh packet and returns the packet.
  std::string Scan(const std::string& conference, const std::string& name, int32_t last_read) {
    std::string packet = Path("packet.msg");
    EXPECT_EQ(pc::dos::RewriteText(Packer.PacketFile, packet), 0);
    // ScanConference sets this flag when it finds mail; it has to be cleared before each
    // conference or the result of the one before would remain.
    Packer.ConfHasMail = false;
    ScanConference(Packer.PacketFile, last_read, DosPath(conference), Text255(name));
    // The packet must be closed before it is read back, since lines may still be in its buffer
    // until then.
    EXPECT_EQ(pc::dos::CloseText(Packer.PacketFile), 0);
    return ReadFile("packet.msg");
  }
  // Sets what the scan needs from ReadSetup. The name must be in upper case, because the names in
  // the message headers are compared with it in that form.
  void Caller(const char* name) {
    Packer.NodeText = "1";
    Packer.UserNameUpper = name;
  }
};

// The left column shows 30 characters and is followed by three spaces. "A subject that is much
// longer than thirty" is cut after the space behind "longer", which is why four spaces stand
// before Status there.
TEST_F(ScanTest, PacketEntriesAreLaidOutColumnByColumn) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN", "messages": [
      {"to": "All", "from": "Sysop", "subject": "Old", "status": " ", "text": ["seen before"]},
      {"to": "Jane Doe", "from": "Bob", "subject": "Lunch?", "posted": "01-02-95 12:00",
       "status": "*", "text": ["Hi Jane,", "lunch at noon?"]},
      {"to": "All", "from": "Sysop", "subject": "A subject that is much longer than thirty",
       "posted": "01-03-95 09:15", "status": "-", "text": ["Board closed Sunday."]}
    ]}]
  })");
  Caller("JANE DOE");
  // A last-read value of 1 leaves out message 1, so the packet starts with message 2.
  std::string packet = Scan("CONF/MAIN", "Main", 1);
  EXPECT_EQ(packet, Crlf(kBanner + R"(
To      : Jane Doe                         Posted : 01-02-95 12:00
From    : Bob                              #/Conf : 2 (Main)
Subject : Lunch?                           Status : private/unread
)" + kBanner + R"(

Hi Jane,
lunch at noon?


)" + kBanner + R"(
To      : All                              Posted : 01-03-95 09:15
From    : Sysop                            #/Conf : 3 (Main)
Subject : A subject that is much longer    Status : public message
)" + kBanner + R"(

Board closed Sunday.


)"));
  EXPECT_TRUE(Packer.ConfFound);
  EXPECT_TRUE(Packer.ConfHasMail);
  EXPECT_TRUE(Packer.AnyMail);
  EXPECT_EQ(Packer.NewLastRead, 3);
  EXPECT_FALSE(Packer.PacketWriteFailed);
}

// Unread private mail to the caller, status '*', goes in as private. Mail the caller wrote goes in
// as public whatever its status, as messages 4 and 5 show. Private mail to others is left out, and
// so is message 3, which is to the caller but already read. Names in the headers match in either
// case.
TEST_F(ScanTest, CollectsPrivateMailToTheCallerPublicMailAndTheCallersOwn) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN", "messages": [
      {"to": "jane doe", "from": "Bob", "status": "*", "text": ["private to me"]},
      {"to": "Bob", "from": "Sysop", "status": "*", "text": ["private to Bob"]},
      {"to": "Jane Doe", "from": "Bob", "status": "R", "text": ["private, already read"]},
      {"to": "Bob", "from": "JANE DOE", "status": "*", "text": ["I wrote this privately"]},
      {"to": "Bob", "from": "Jane Doe", "status": "R", "text": ["I wrote this too"]},
      {"to": "Bob", "from": "Sysop", "status": " ", "text": ["public to Bob"]},
      {"to": "All", "from": "Sysop", "status": "-", "text": null},
      {"to": "Jane Doe", "from": "Jane Doe", "status": "*", "text": ["note to self", "", "end"]},
      {"to": "Jane Doe", "from": "Bob", "status": " ", "text": ["public to me"]}
    ]}]
  })");
  Caller("JANE DOE");
  std::string packet = Scan("CONF/MAIN", "Main", 0);
  // Message 7 has no text file and gives nothing. Message 8 passes both
  // tests and is written once, as the private entry with its text.
  EXPECT_EQ(Entries(packet), (std::vector<Entry>{{"1 private (Main): private to me"},
                                                 {"4 public (Main): I wrote this privately"},
                                                 {"5 public (Main): I wrote this too"},
                                                 {"6 public (Main): public to Bob"},
                                                 {"8 private (Main): note to self||end"},
                                                 {"9 public (Main): public to me"}}));
  // The newest message number, whatever was left out on the way, so that skipped messages are not
  // looked at again next time.
  EXPECT_EQ(Packer.NewLastRead, 9);
}

// The status line counts the messages that went into the packet, not those looked at: three are
// scanned, the private one to Bob is skipped and the count is 2.
TEST_F(ScanTest, TheWatchersAreToldTheEntriesAndBytesAsThePacketGrows) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN", "messages": [
      {"to": "Jane Doe", "from": "Bob", "status": " ", "text": ["one"]},
      {"to": "Bob", "from": "Sysop", "status": "*", "text": ["not for her"]},
      {"to": "Jane Doe", "from": "Bob", "status": " ", "text": ["two", "lines"]}
    ]}]
  })");
  Caller("JANE DOE");
  pc::ClearStatus();
  // The session log is shared by all tests in the process, so its count must start from 0 for the
  // expected number to hold.
  SessionLog.MessagesPacked = 0;
  const std::string packet = Scan("CONF/MAIN", "Main", 0);
  // The bytes cover the whole packet with its headers and line ends, so they must equal the size
  // of the file.
  EXPECT_EQ(pc::StatusLine(), "messages=2 bytes=" + std::to_string(packet.size()));
}

// The scan starts at the message after last_read. NewLastRead is set to the newest number even
// when nothing is collected, so a pointer past the end is brought back: 5 on a base of three
// messages becomes 3.
TEST_F(ScanTest, LastReadDecidesWhereTheScanStartsAndNewLastReadIsTheNewest) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN", "messages": [
      {"status": " ", "text": ["one"]}, {"status": " ", "text": ["two"]},
      {"status": " ", "text": ["three"]}
    ]}]
  })");
  Caller("JANE DOE");
  struct Case {
    int32_t last_read;
    std::vector<std::string> numbers;
  };
  const Case cases[] = {
      {0, {"1", "2", "3"}},
      {2, {"3"}},
      {3, {}},
      {5, {}},                // past the end: the stored value comes back down to 3
      {-4, {"1", "2", "3"}},  // a damaged pointer: scan everything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_read);
    // No scan can give -99, so finding 3 afterwards shows that the scan set the value, also in the
    // cases that collect nothing.
    Packer.NewLastRead = -99;
    std::vector<std::string> numbers;
    for (const Entry& e : Entries(Scan("CONF/MAIN", "Main", c.last_read)))
      numbers.push_back(e.summary.substr(0, e.summary.find(' ')));
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(Packer.ConfHasMail, !c.numbers.empty());
    EXPECT_EQ(Packer.NewLastRead, 3);
    // The conference counts as scanned although it may have had nothing new; otherwise the
    // corrected pointer could not be stored.
    EXPECT_TRUE(Packer.ConfFound);
  }
}

// A message base of more records than 32 bits count (sparse files here)
// has 2^31 - 1 as its newest message, never a number that wrapped round to
// a negative one or a small one.
TEST_F(ScanTest, AMessageBaseTooLargeToCountHasTheLargestNumberAsItsNewest) {
  BuildBoard(R"({"node": "1", "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN",
                 "messages": [{"status": " ", "text": ["one"]}]}]})");
  Caller("JANE DOE");
  // Both counts go wrong if simply cut to 32 bits: 2^31 would turn into a negative number and 2^32
  // + 5 into 5.
  for (int64_t records : {int64_t{1} << 31, (int64_t{1} << 32) + 5}) {
    SCOPED_TRACE(records);
    std::filesystem::path headers = Path("CONF/MAIN/Msgbase/Headers.Dat");
    std::error_code error;
    // A header record takes 150 bytes. The file grows to its new size without data being written,
    // which a sparse file allows; some file systems refuse the size, and the test is then skipped.
    std::filesystem::resize_file(headers, static_cast<uintmax_t>(records) * 150, error);
    if (error) GTEST_SKIP() << "no sparse file of that size here: " << error.message();
    Packer.NewLastRead = -99;
    // Starting two below the limit leaves only the last two numbers to scan, which keeps the test
    // short. No text files exist for them, so no entry comes out. The loop must also end at the
    // largest number instead of counting past it.
    EXPECT_EQ(Entries(Scan("CONF/MAIN", "Main", INT32_MAX - 2)), std::vector<Entry>{});
    EXPECT_EQ(Packer.NewLastRead, INT32_MAX);
  }
}

// Each conference lacks one of the two things a scan needs: the first has a message but no message
// areas, the second has no header file. Neither may end the program or touch the pointer.
TEST_F(ScanTest, AConferenceWithoutMessageAreasOrHeadersIsNotScanned) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [
      {"number": 1, "name": "Files", "dir": "CONF/FILES", "msgareas": false,
       "messages": [{"status": " ", "text": ["x"]}]},
      {"number": 2, "name": "Broken", "dir": "CONF/BROKEN", "headers_file": false}
    ]
  })");
  Caller("JANE DOE");
  for (const char* conference : {"CONF/FILES", "CONF/BROKEN"}) {
    SCOPED_TRACE(conference);
    Packer.NewLastRead = 42;
    EXPECT_EQ(Scan(conference, "x", 0), "");
    // Not scanned: its pointer must not be stored.
    EXPECT_FALSE(Packer.ConfFound);
    EXPECT_EQ(Packer.NewLastRead, 42);
    // Pointer updates are switched on so that only the conference not having been scanned can make
    // ShouldStoreLastRead say no.
    Packer.UpdatePointers = true;
    EXPECT_FALSE(ShouldStoreLastRead(Packer));
  }
}

TEST_F(ScanTest, HeaderFieldsAreCutToTheirRoom) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN", "messages": [
      {"to": "All", "from": "Sysop", "subject": "s", "posted": "p", "status": " ", "text": []}
    ]}]
  })");
  // Length bytes larger than the fields: To may show its 30 bytes and Posted
  // its 53, never the bytes of the next field.
  std::string headers = ReadFile("CONF/MAIN/Msgbase/Headers.Dat");
  // Fills the name, subject and date fields with running letters, so that a byte from a
  // neighbouring field could be told apart. The bytes from 147 on stay as the board wrote them.
  for (int i = 0; i < 147; ++i) headers[i] = static_cast<char>('A' + i % 26);
  headers[0] = static_cast<char>(200);
  // The Posted field starts at byte 93 with its length, so its text is bytes 94 to 146, which
  // makes the 53 characters expected below.
  headers[93] = static_cast<char>(255);
  WriteFile("CONF/MAIN/Msgbase/Headers.Dat", headers);
  Caller("JANE DOE");
  std::string packet = Scan("CONF/MAIN", "Main", 0);
  std::string to_line =
      "To      : " + headers.substr(1, 30) + "   Posted : " + headers.substr(94, 53);
  // The To line starts at 81, after the banner's 79 characters and its line end. The two bytes
  // more take in the line end, which shows that nothing follows the 53 characters of Posted.
  EXPECT_EQ(packet.substr(81, to_line.size() + 2), to_line + "\r\n");
}

// The number is filled up with zeros to eight digits, so 12 is read from 00000012.Msg, and a
// number of nine digits is not shortened. There is no file for 13, and CopyMessage then writes
// nothing, not even a header.
TEST_F(ScanTest, MessageTextNamesHaveEightDigitsOrAllTheNumbersDigits) {
  BuildBoard(
      R"({"node": "1", "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN"}]})");
  WriteFile("CONF/MAIN/Msgbase/00000012.Msg", "twelve\r\n");
  WriteFile("CONF/MAIN/Msgbase/123456789.Msg", "big\r\n");
  Caller("JANE DOE");
  MessageHeader header;
  header.Set(MessageHeader::Status, ' ');
  std::string packet = Path("packet.msg");
  ASSERT_EQ(pc::dos::RewriteText(Packer.PacketFile, packet), 0);
  for (int32_t number : {12, 123456789, 13}) {
    CopyMessage(DosPath("CONF/MAIN"), Packer.PacketFile, number, "Main", header);
  }
  ASSERT_EQ(pc::dos::CloseText(Packer.PacketFile), 0);
  EXPECT_EQ(Entries(ReadFile("packet.msg")),
            (std::vector<Entry>{{"12 public (Main): twelve"}, {"123456789 public (Main): big"}}));
}

// The packet's lines of a message text, written from the rules alone: a
// line ends at CR (an LF right after it belongs to it) or at a bare LF, a
// longer line goes on 255 characters at a time, the text ends at Ctrl-Z.
std::string PacketLinesOf(const std::string& text) {
  std::string out;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size() && text[i] != '\x1A'; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out += line + "\r\n";
      line.clear();
      open = false;
      // Only an LF right after a CR is swallowed. The other way round, "\n\r" is two line ends and
      // gives an empty line between them.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    // The line is cut when its 256th character arrives, not when the 255th is in. A line of
    // exactly 255 characters followed by CR LF thus stays one line, with no empty one after it.
    if (line.size() == 255) {
      out += line + "\r\n";
      line.clear();
    }
    line += c;
    open = true;
  }
  // A last line without an end still goes in and gets one; a text that already ended in a line end
  // gets nothing more.
  if (open) out += line + "\r\n";
  return out;
}

class MessageTextTest : public ScanTest {
 protected:
  // The base SetUp must come first, since it makes the directory that BuildBoard writes into.
  void SetUp() override {
    ScanTest::SetUp();
    BuildBoard(
        R"({"node": "1", "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN"}]})");
    Caller("JANE DOE");
    header_.Set(MessageHeader::Status, ' ');
  }
  // The text lines of the packet entry of a message whose file holds `text`,
  // after `before` bytes already in the packet.
  std::string TextInPacket(const std::string& text, std::size_t before = 0) {
    WriteFile("CONF/MAIN/Msgbase/00000001.Msg", text);
    std::string packet_path = Path("packet.msg");
    EXPECT_EQ(pc::dos::RewriteText(Packer.PacketFile, packet_path), 0);
    // The filler moves the entry to another position in the packet's buffer, so that callers can
    // choose where the buffer runs full.
    EXPECT_EQ(pc::dos::Write(Packer.PacketFile, std::string(before, '.')), 0);
    CopyMessage(DosPath("CONF/MAIN"), Packer.PacketFile, 1, "Main", header_);
    EXPECT_EQ(pc::dos::CloseText(Packer.PacketFile), 0);
    std::string packet = ReadFile("packet.msg");
    // The first empty line after the filler is the one under the second banner, because the header
    // has none of its own. The message text starts right behind its four bytes.
    const std::size_t head = packet.find("\r\n\r\n", before) + 4;  // the banner's empty line
    EXPECT_TRUE(packet.ends_with("\r\n\r\n"));
    // Takes off the two empty lines that close the entry, four bytes, and leaves the text with its
    // own last line end.
    return packet.substr(head, packet.size() - head - 4);
  }
  MessageHeader header_;
};

// 600 characters become lines of 255, 255 and 90. Two full lines of 255 followed by CR LF give two
// lines and no empty third. Everything from Ctrl-Z on is left out, and an unfinished line before
// it still goes in.
TEST_F(MessageTextTest, LongLinesGoOnInTheNextLinesAndABareLfEndsALine) {
  const std::string a255(255, 'a');
  struct Case {
    std::string text;
    std::string lines;  // in the packet
  } cases[] = {
      {std::string(600, 'x') + "\r\nend\r\n", std::string(255, 'x') + "\r\n" +
                                                  std::string(255, 'x') + "\r\n" +
                                                  std::string(90, 'x') + "\r\nend\r\n"},
      {a255 + a255 + "\r\n", a255 + "\r\n" + a255 + "\r\n"},
      {a255 + "\r\n", a255 + "\r\n"},
      {a255 + "b", a255 + "\r\nb\r\n"},
      {"short\r\n" + a255 + "b\r\nshort\r\n", "short\r\n" + a255 + "\r\nb\r\nshort\r\n"},
      {"one\ntwo\n\nthree", "one\r\ntwo\r\n\r\nthree\r\n"},
      {"cr\rcrlf\r\nlf\nlfcr\n\rend\x1Agone\r\n", "cr\r\ncrlf\r\nlf\r\nlfcr\r\n\r\nend\r\n"},
      {std::string(300, 'y') + "\x1A",
       std::string(255, 'y') + "\r\n" + std::string(45, 'y') + "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextInPacket(c.text), c.lines) << c.text.size() << " bytes";
    // The model is held against the same handwritten results, because the next test relies on it
    // for its random texts.
    EXPECT_EQ(PacketLinesOf(c.text), c.lines) << "the model disagrees";
  }
  // A text written by a Unix tool keeps all of its lines.
  std::string unix_text;
  std::string lines;
  for (int i = 1; i <= 40; ++i) {
    unix_text += "line " + std::to_string(i) + " of a text with bare LF ends\n";
    lines += "line " + std::to_string(i) + " of a text with bare LF ends\r\n";
  }
  EXPECT_EQ(TextInPacket(unix_text), lines);
}

// Texts larger than the buffers, whose line ends and long lines fall on
// every side of where the reads and the packet's writes are cut, go in as
// the rules say; texts of CR LF lines of at most 255 characters byte for byte.
TEST_F(MessageTextTest, EveryTextGoesInByTheRulesWhereverTheBuffersAreCut) {
  // The seed is fixed, so a failing round can be run again with the same texts.
  std::mt19937 random(24);
  // Adds lines of random length, 0 to longest, each with a random line end, until at least size
  // bytes are there. Neighbouring pieces can meet in ways the list of ends does not show: "\n\r",
  // an empty line and "\n" together hold a CR LF pair.
  auto text_of = [&](std::size_t size, int longest, const std::vector<std::string>& ends) {
    std::string text;
    while (text.size() < size) {
      text.append(std::uniform_int_distribution<int>(0, longest)(random), 'w');
      text += ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(random)];
    }
    return text;
  };
  for (int round = 0; round < 12; ++round) {
    constexpr std::size_t kBuffer = pc::dos::TextFile::kBufferSize;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 3 * kBuffer)(random);
    // Up to one buffer and 999 bytes go before the entry, so the header and text can fall on
    // either side of a write.
    const std::size_t before = std::uniform_int_distribution<std::size_t>(0, kBuffer + 999)(random);
    std::string crlf = text_of(size, 255, {"\r\n"});
    crlf.resize(crlf.rfind('\n') + 1);
    // Lines of at most 255 characters that already end in CR LF need no change, so the text itself
    // is the expected result and the model is not used.
    EXPECT_EQ(TextInPacket(crlf, before), crlf) << "round " << round;
    // Odd rounds have lines of up to 600 characters that must be cut, even rounds short ones.
    // Every third round uses ends that start with LF, the others ends that start with CR, so a
    // pair can be split between two reads.
    std::string odd = text_of(size, round % 2 ? 600 : 90,
                              round % 3 ? std::vector<std::string>{"\r\n", "\r", "\r\n\r\n"}
                                        : std::vector<std::string>{"\n", "\n\r", "\r\n"});
    // One round gets a Ctrl-Z in its middle, so the text has to end there although more of the
    // file follows.
    if (round == 5) odd[odd.size() / 2] = '\x1A';
    EXPECT_EQ(TextInPacket(odd, before), PacketLinesOf(odd)) << "round " << round;
  }
}

// Once a write has failed, the packet can no longer be relied on to hold the mail, and a stored
// pointer would keep that mail from being offered again. The failure therefore stays set for the
// rest of the run.
TEST_F(ScanTest, AFailedPacketWriteStopsEveryLaterPointerUpdate) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [
      {"number": 1, "name": "Main", "dir": "CONF/MAIN",
       "messages": [{"status": " ", "text": ["lost on a full disk"]}]},
      {"number": 2, "name": "Quiet", "dir": "CONF/QUIET", "messages": []}
    ]
  })");
  Caller("JANE DOE");
  Packer.UpdatePointers = true;
  // A disk with no room: the entry fits the packet's buffer, so the failure
  // only shows when the conference's entries are written out.
  qs_test::FileSizeLimit full(0);
  ASSERT_EQ(pc::dos::RewriteText(Packer.PacketFile, Path("packet.msg")), 0);
  ScanConference(Packer.PacketFile, 0, DosPath("CONF/MAIN"), "Main");
  EXPECT_TRUE(Packer.ConfFound);
  EXPECT_TRUE(Packer.PacketWriteFailed);
  EXPECT_FALSE(ShouldStoreLastRead(Packer));
  // A later conference with nothing to write is still not stored.
  Packer.ConfHasMail = false;
  ScanConference(Packer.PacketFile, 0, DosPath("CONF/QUIET"), "Quiet");
  // The second scan itself went well and had nothing to write, so it is the earlier failure that
  // keeps this pointer from being stored.
  EXPECT_TRUE(Packer.ConfFound);
  EXPECT_FALSE(ShouldStoreLastRead(Packer));
  pc::dos::CloseText(Packer.PacketFile);
}

// The packet is written out in large blocks; a conference's entries are all
// on disk once its scan returns, however much they come to, so that the
// pointer stored after it never runs ahead of the packet.
TEST_F(ScanTest, AConferencesEntriesAreOnDiskWhenItsScanEnds) {
  std::string text;
  for (int i = 0; i < 600; ++i)
    text += R"(")" + std::string(70, static_cast<char>('a' + i % 26)) + R"(",)";
  text.pop_back();
  // Enough of them to fill the packet's buffer more than once.
  const std::size_t count = pc::dos::TextFile::kBufferSize / (600 * 72) + 2;
  std::string messages;
  for (std::size_t m = 0; m < count; ++m)
    messages += std::string(m ? "," : "") + R"({"status": " ", "text": [)" + text + "]}";
  BuildBoard(R"({"node": "1", "conferences": [
    {"number": 1, "name": "Main", "dir": "CONF/MAIN", "messages": [)" +
             messages + R"(]}]})");
  Caller("JANE DOE");
  ASSERT_EQ(pc::dos::RewriteText(Packer.PacketFile, Path("packet.msg")), 0);
  ScanConference(Packer.PacketFile, 0, DosPath("CONF/MAIN"), "Main");
  const std::string on_disk = ReadFile("packet.msg");
  ASSERT_EQ(pc::dos::CloseText(Packer.PacketFile), 0);
  const std::string whole = ReadFile("packet.msg");
  // Makes sure the packet really outgrew the buffer; a smaller one would not show what happens
  // after a block has been written.
  EXPECT_GT(whole.size(), pc::dos::TextFile::kBufferSize);
  EXPECT_EQ(Entries(whole).size(), count);
  EXPECT_EQ(on_disk, whole);
}

// Runs the steps in the program's order on the sample board: setup, packet, conference list, then
// for each conference the user, the scan and the pointer. Files are named through drive C, as a
// board would name them.
TEST_F(ScanTest, TheSampleBoardGivesItsCallerNewPublicAndPrivateMail) {
  std::filesystem::path source = std::filesystem::path(__FILE__).parent_path() / "../../..";
  std::ifstream sample(source / "examples/sample-board.json");
  BuildBoard(std::string(std::istreambuf_iterator<char>(sample), {}));
  ASSERT_EQ(setenv("QUICKSIFT_DRIVE_C", dir_.c_str(), 1), 0);
  SetArguments({"1", "JANE", "y"});
  ReadSetup("C:\\BBS");
  ASSERT_EQ(pc::dos::RewriteText(Packer.PacketFile, Packer.PacketName.view()), 0);
  // The conference loop as the program runs it.
  BuildConferenceList(Packer.ConferenceList, Packer.AccessGroup);
  while (Packer.ConferenceList != nullptr) {
    ConferenceEntry* e = Packer.ConferenceList;
    Packer.ConfHasMail = false;
    Packer.ConfFound = FindUser(e->Path, Packer.UserRecord, Packer.UserRecordNo);
    // A caller who is not in the conference, or has its scan switched off, gets no mail from it,
    // and the stored pointer stays as it is.
    if (Packer.ConfFound && Packer.UserRecord.Get(UserRecord::ScanFlag) == 1) {
      ScanConference(Packer.PacketFile, Packer.UserRecord.Get(UserRecord::LastRead), e->Path,
                     e->Name);
      if (ShouldStoreLastRead(Packer)) {
        // The old pointer must be read before the next line replaces it. WriteUserRecord compares
        // it with the file to see whether the board has moved the pointer meanwhile.
        const int32_t found = Packer.UserRecord.Get(UserRecord::LastRead);
        Packer.UserRecord.Set(UserRecord::LastRead, Packer.NewLastRead);
        WriteUserRecord(e->Path, Packer.UserRecordNo, Packer.UserRecord, found);
      }
    }
    // Releases the entry that e points to, so it must come after the last use of its path and
    // name. It also moves the list on, which ends the loop.
    PopConference(Packer.ConferenceList);
  }
  ASSERT_EQ(pc::dos::CloseText(Packer.PacketFile), 0);
  unsetenv("QUICKSIFT_DRIVE_C");

  // Programming comes before Main because the conference list runs in reverse order. Within a
  // conference the messages keep their order.
  EXPECT_EQ(Entries(ReadFile("BBS/PACKETS/JANE.msg")),
            (std::vector<Entry>{
                {"1 private (Programming): Jane, about your question:|use New and Dispose."},
                {"2 public (Programming): Thanks, everyone."},
                {"2 private (Main): Hi Jane,||your account is set up.|-- Sysop"},
                {"3 public (Main): A 14400 modem, barely used."}}));
  auto main_users = ReadUsers("BBS/CONF/MAIN");
  EXPECT_EQ(main_users[0].Get(UserRecord::LastRead), 2) << "the sysop's record is untouched";
  // The pointer is 4 although the last message packed from Main is 3: it follows the newest
  // message of the conference, not the last one collected.
  EXPECT_EQ(main_users[1].Get(UserRecord::LastRead), 4);
  EXPECT_EQ(ReadUsers("BBS/CONF/PROG")[0].Get(UserRecord::LastRead), 2);
  EXPECT_EQ(ReadUsers("BBS/CONF/FILES")[0].Get(UserRecord::LastRead), 0);
}

}  // namespace
