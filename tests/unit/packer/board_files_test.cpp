// Reading the board's configuration, conference lists and user files.
#include "packer/board_files.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "board_fixture.h"
#include "pc/bios/bios_keyboard.h"
#include "pc/dos/dos_record_files.h"
#include "pc/machine.h"
#include "pc/runtime/heap.h"
#include "pc/runtime/runtime.h"

namespace {

using qs_test::BoardTest;

// NextWord gives back what stands before the first space and leaves the rest in its argument, so
// repeated calls walk along a line. A leading space ends the word at once: "  12 Main" gives an
// empty word and leaves "12 Main". Spaces further on stay as they are, so "a   b  c" leaves "b  c"
// with both inner spaces.
TEST(NextWord, SplitsAtTheFirstSpaceAndSkipsTheSpacesAfterIt) {
  struct Case {
    const char* line;
    const char* word;
    const char* rest;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Main", "Main", ""},
      {"1 Main", "1", "Main"},
      {"  12 Main", "", "12 Main"},
      {"a   b  c", "a", "b  c"},
      {"abc   ", "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // NextWord changes the line it is given, so each case works on its own copy, and the rest can
    // only be compared after the call.
    Text255 line(c.line);
    EXPECT_EQ(NextWord(line), c.word);
    EXPECT_EQ(line, c.rest);
  }
}

// A board with one conference and the caller Jane Doe.
constexpr const char* kSmallBoard = R"({
  "node": "01",
  "config": {"com_port_number": 2},
  "drop": {"user_name": "Jane Doe", "conf_access": "GRP"},
  "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN",
                   "users": [{"name": "Jane Doe"}]}]
})";

// The node argument keeps its leading zero, as it also picks the drop file SXDOOR.01, while the
// caller's name is turned to upper case for the later name comparisons. The small "y" counts as a
// yes to the pointer update.
TEST_F(BoardTest, ReadSetupFillsThePackerStateFromBothRecords) {
  BuildBoard(kSmallBoard);
  SetArguments({"01", "MAIL", "y"});
  ReadSetup(DosPath("BBS"));
  EXPECT_EQ(Packer.NodeText, "01");
  EXPECT_EQ(Packer.UserNameUpper, "JANE DOE");
  EXPECT_EQ(Packer.AccessGroup, "GRP");
  EXPECT_EQ(Packer.AccessListDir, Path("BBS/ACCESS"));
  EXPECT_EQ(Packer.PacketDir, Path("BBS/PACKETS"));
  // The directory comes from the board's records with '/' and ReadSetup joins the file name with a
  // backslash, so the expected path mixes both.
  EXPECT_EQ(Packer.PacketName, Path("BBS/PACKETS") + "\\MAIL.msg");
  EXPECT_EQ(Packer.MessageFormatCode, 1);
  EXPECT_EQ(Packer.PortText, "2");
  EXPECT_TRUE(Packer.UpdatePointers);
}

// The packet name is cut to 8 characters, and separators, colons, blanks and control characters
// become '_', so that no argument can lead out of the packet directory. For example "../../etc" is
// cut to "../../et" and becomes ".._.._et". A name that is empty or only dots gets underscores
// too, while ".a." keeps its dots. For the pointer update the whole argument must be "y" or "Y";
// "yes" is a no.
TEST_F(BoardTest, ReadSetupTakesOnlyYAsPointerUpdateAndKeepsThePacketInItsDirectory) {
  BuildBoard(kSmallBoard);
  struct Case {
    const char* packet_argument;
    const char* pointer_argument;
    const char* packet_file;
    bool update_pointers;
  };
  const Case cases[] = {
      {"MAILPACKET", "Y", "MAILPACK.msg", true},
      {"", "", "_.msg", false},
      {".", "", "_.msg", false},
      {"..", "", "__.msg", false},
      {"...", "", "___.msg", false},
      {".a.", "", ".a..msg", false},
      {"mail", "yes", "mail.msg", false},
      {"..\\..\\x", "n", ".._.._x.msg", false},
      {"../../etc", "y", ".._.._et.msg", true},
      {"C:\\TEMP", "", "C__TEMP.msg", false},
      {"a b\x01z", "", "a_b_z.msg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet_argument);
    // The packer state is not cleared between cases, so ReadSetup has to set UpdatePointers both
    // ways: the first case leaves it true and the second must bring it back to false.
    SetArguments({"01", c.packet_argument, c.pointer_argument});
    ReadSetup(DosPath("BBS"));
    EXPECT_EQ(Packer.PacketName, Path("BBS/PACKETS") + "\\" + c.packet_file);
    EXPECT_EQ(Packer.UpdatePointers, c.update_pointers);
  }
}

// A counted string starts with its length byte, and a damaged one may claim more than the field
// holds. ReadSetup has to limit the length to the field's room before it copies the name.
TEST_F(BoardTest, ReadSetupCutsACountedStringToItsFieldsRoom) {
  BuildBoard(kSmallBoard);
  // A length byte of 255 in the 30-character name field: the name is the
  // field's 30 bytes, nothing after it.
  std::string drop = ReadFile("BBS/SXDOOR.01");
  drop[0] = static_cast<char>(0xFF);
  // Byte 1 becomes 'b', byte 25 'z', byte 26 'a' and byte 30 'e', the last one of the name. Byte
  // 31 is 'f' and lies behind the field, so a copy that ran one byte too far would end in F.
  for (int i = 1; i <= 31; ++i) drop[i] = static_cast<char>('a' + i % 26);
  WriteFile("BBS/SXDOOR.01", drop);
  SetArguments({"01", "MAIL"});
  ReadSetup(DosPath("BBS"));
  ASSERT_EQ(Packer.UserNameUpper.size(), 30u);
  EXPECT_EQ(Packer.UserNameUpper, "BCDEFGHIJKLMNOPQRSTUVWXYZABCDE");
}

// RunUntilHalt takes a plain function; these carry its inputs and outputs.
Text255 g_dir;
bool g_found = false;

// Message format 0 ends the program inside ReadSetup. The small board used above leaves the format
// at its default, which reads back as 1 and is accepted.
TEST_F(BoardTest, ReadSetupRefusesQwkWithStatus1) {
  BuildBoard(R"({"node": "1", "drop": {"message_format": 0}})");
  SetArguments({"1", "MAIL", "y"});
  g_dir = DosPath("BBS");
  // The key has to be waiting before ReadSetup runs, because the pause comes inside the call and
  // the test has no chance to press anything then.
  pc::bios::PushKey(0x1C0D);  // Enter, for the pause before the end
  EXPECT_EQ(pc::RunUntilHalt([] { ReadSetup(g_dir); }), 1);
}

// The drive letter is looked up in the environment, so Q: leads to the test's directory. The names
// ReadSetup builds keep their DOS form: the packet name still starts with Q: and is not replaced
// by the host path.
TEST_F(BoardTest, ReadSetupFindsTheBoardThroughAMappedDrive) {
  BuildBoard(R"({"node": "2", "paths": "drive", "drive": "Q", "drop": {"user_name": "Bob"}})");
  ASSERT_EQ(setenv("QUICKSIFT_DRIVE_Q", dir_.c_str(), 1), 0);
  SetArguments({"2", "MAIL"});
  ReadSetup("Q:\\BBS");
  // The mapping belongs to the whole process; left in place, it would be seen by the tests that
  // run after this one.
  unsetenv("QUICKSIFT_DRIVE_Q");
  EXPECT_EQ(Packer.UserNameUpper, "BOB");
  EXPECT_EQ(Packer.PacketName, "Q:\\BBS\\PACKETS\\MAIL.msg");
}

// A plain copy of a list entry, so that a whole list can be compared in one expectation and a
// mismatch prints readable text.
struct Listed {
  int number;
  std::string name;
  std::string path;
  friend bool operator==(const Listed&, const Listed&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << l.number << " '" << l.name << "' '" << l.path << "'";
  }
};

// Only reads the list. The entries stay on the heap and the caller must still release them with
// PopConference.
std::vector<Listed> Listing(ConferenceEntry* list) {
  std::vector<Listed> listed;
  for (ConferenceEntry* e = list; e != nullptr; e = e->Next())
    listed.push_back({e->Number, e->Name.str(), e->Path.str()});
  return listed;
}

// BuildConferenceList puts each new entry at the front, so the last line of the file comes out
// first. The first word of a line is dropped and the second must be a number: "  7 Leading" has an
// empty first word and gives entry 7, while "Conf x Bad" gives none. "Conf 9" has no name and its
// ConfCfg line no directory, so both stay empty.
TEST_F(BoardTest, ConferenceListRunsInReverseAndTakesDirectoriesFromConfCfg) {
  BuildBoard(R"({
    "node": "1",
    "nfo_extra": ["Conferences of group A",
                  "Conf 1 Main",
                  "  7 Leading",
                  "Conf 256 Wrapped",
                  "Conf 9",
                  "Conf 1 Again",
                  "Conf x Bad"],
    "confcfg_extra": ["CONFERENCE 1 Main /d/first",
                      "conference 7 Leading /d/lower",
                      "CONFERENCE 7 Leading /d/seven",
                      "CONFERENCE 256 Wrapped /d/never",
                      "CONFERENCE 0 Wrapped /d/zero",
                      "CONFERENCE 1 Main /d/second",
                      "CONFERENCE abc x /d/bad",
                      "CONFERENCE 9"]
  })");
  SetArguments({"1", "MAIL"});
  ReadSetup(DosPath("BBS"));
  // Measured after ReadSetup, so that the difference taken below is the list's use of the heap and
  // nothing else.
  uint32_t free_before = pc::HeapFreeTotal();
  ConferenceEntry* list = nullptr;
  BuildConferenceList(list, Packer.AccessGroup);
  // A number listed twice gets two entries; only the front one gets a
  // directory, and the later ConfCfg line for it wins. 256 is kept as 0 but
  // a ConfCfg line for 256 matches nothing.
  EXPECT_EQ(Listing(list), (std::vector<Listed>{{1, "Again", "/d/second"},
                                                {9, "", ""},
                                                {0, "Wrapped", "/d/zero"},
                                                {7, "Leading", "/d/seven"},
                                                {1, "Main", ""}}));
  // 517 is rounded up to the next multiple of 8, which is 520, so the five entries take 2600
  // bytes.
  EXPECT_EQ(free_before - pc::HeapFreeTotal(), 5 * 520u) << "517 bytes each, in 8-byte blocks";
  while (list != nullptr) PopConference(list);
  // PopConference releases the front entry and moves the list pointer on, so after the loop the
  // heap must have every byte back.
  EXPECT_EQ(pc::HeapFreeTotal(), free_before);
}

// Builds the board description with one conference line per entry, "Conf 0 C0", "Conf 1 C1" and so
// on. Numbers above 255 wrap round in the list but still make an entry each, and only the count
// matters to the test.
std::string NfoWithLines(int count) {
  std::string json = R"({"node": "1", "nfo_extra": [)";
  for (int i = 0; i < count; ++i)
    json += (i ? ", " : "") + std::string("\"Conf ") + std::to_string(i) + " C" +
            std::to_string(i) + "\"";
  return json + "]}";
}

TEST_F(BoardTest, ConferenceEntriesComeFromTheHeapAndExhaustingItIsError203) {
  // Entries of 517 bytes take 520 of the heap each: as many as fit, and one
  // more than that.
  const int fit = static_cast<int>(pc::kHeapSize / 520);
  EXPECT_GE(fit, 1000) << "a board of 1,000 conferences must fit";
  for (int lines : {fit, fit + 1}) {
    SCOPED_TRACE(lines);
    BuildBoard(NfoWithLines(lines));
    SetArguments({"1", "MAIL"});
    ReadSetup(DosPath("BBS"));
    // Comes after ReadSetup so that the list starts with the whole heap. It also takes back the
    // entries of the pass before, which are never popped.
    pc::ResetHeap();
    int status = pc::RunUntilHalt([] {
      ConferenceEntry* list = nullptr;
      BuildConferenceList(list, Packer.AccessGroup);
    });
    // RunUntilHalt gives -1 when the function returns without ending the program. 203 is the
    // runtime error for a heap with no room left.
    EXPECT_EQ(status, lines == fit ? -1 : 203);
  }
}

// The name in the file is raised to upper case and compared with the caller's in full, so "JANE"
// does not match "JANE DOE". Only a to z are raised: the small accented letter in the last record
// is 0x82 in CP437 and stays 0x82, so a caller name with the capital, 0x90, does not find it.
TEST_F(BoardTest, FindUserMatchesNamesIgnoringTheCaseOfAToZOnly) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN",
      "users": [{"name": "Sysop"},
                {"name": "jane dOE", "last_read": 5},
                {"name": "JANE DOE", "last_read": 6},
                {"name": "Jane Doe ", "last_read": 7},
                {"name": "\u00e9mile"}]}]
  })");
  Packer.NodeText = "1";
  struct Case {
    const char* caller;
    bool found;
    int32_t record_no;
  };
  const Case cases[] = {
      {"JANE DOE", true, 1},                           // the first of two equal names wins
      {"JANE DOE ", true, 3},                          // a trailing space makes another name
      {"JANE", false, 0},     {"\x90MILE", false, 0},  // CP437 accented letters keep their case
      {"\x82MILE", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    // ReadSetup is not run here, so the name has to be given in upper case already, as ReadSetup
    // would leave it.
    Packer.UserNameUpper = c.caller;
    UserRecord record;
    int32_t record_no = -1;
    EXPECT_EQ(FindUser(DosPath("CONF/MAIN"), record, record_no), c.found);
    if (c.found) {
      // Record numbers count from 0, so the Sysop is 0 and the first Jane 1. Where no record is
      // found the number is not looked at.
      EXPECT_EQ(record_no, c.record_no);
      EXPECT_EQ(record.bytes, ReadUsers("CONF/MAIN")[c.record_no].bytes);
    }
  }
}

TEST_F(BoardTest, AConferenceWithoutDirectoryHasNoUsersAndOpensNothing) {
  // Without the check this would open "\Users.Cnf" at the root and end the
  // run with a file-not-found error.
  Packer.UserNameUpper = "JANE DOE";
  EXPECT_EQ(pc::RunUntilHalt([] {
              UserRecord record;
              int32_t record_no = 0;
              g_found = FindUser("", record, record_no);
            }),
            -1);
  // The lambda can capture nothing, so its result comes out through g_found; the -1 above shows
  // that FindUser returned instead of ending the program.
  EXPECT_FALSE(g_found);
}

// The status is the DOS error code: 2 when the directory exists but the file does not, 3 when the
// directory itself is missing.
TEST_F(BoardTest, AMissingUserFileOrDirectoryIsAFatalFileError) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN", "users_file": false}]
  })");
  Packer.NodeText = "1";
  Packer.UserNameUpper = "JANE DOE";
  struct Case {
    const char* conference;
    int status;
  };
  for (const Case& c : {Case{"CONF/MAIN", 2}, Case{"CONF/GONE", 3}}) {
    SCOPED_TRACE(c.conference);
    g_dir = DosPath(c.conference);
    EXPECT_EQ(pc::RunUntilHalt([] {
                UserRecord record;
                int32_t record_no = 0;
                FindUser(g_dir, record, record_no);
              }),
              c.status);
    // A halt leaves the runtime in its ended state, so it is set up anew before the next run,
    // including the HasMessageAreas call after the loop.
    pc::ResetRuntime();
  }
  g_dir = DosPath("CONF/GONE");
  EXPECT_EQ(pc::RunUntilHalt([] { HasMessageAreas(g_dir); }), 3);
}

// What the board does to Users.Cnf between the scan (which found Jane at
// record 1 with pointer 4) and the store: the store writes Jane's LastRead,
// wherever she is now, and no other byte, unless the board moved her
// pointer itself; the file never grows.
TEST_F(BoardTest, WriteUserRecordStoresOnlyLastReadWhereTheCallerIsNow) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN",
      "users": [{"name": "Sysop", "last_read": 3},
                {"name": "Jane Doe", "last_read": 4},
                {"name": "Bob", "last_read": 5}]}]
  })");
  const std::string original = ReadFile("CONF/MAIN/Users.Cnf");
  // User records are 500 bytes long, so the file can be cut into its three records and put
  // together again in another order for the cases.
  const std::string sysop = original.substr(0, 500);
  const std::string jane = original.substr(500, 500);
  const std::string bob = original.substr(1000, 500);
  std::string jane_changed = jane;
  jane_changed[64] = 0;  // the board switched her scan off meanwhile
  jane_changed[300] = 'x';
  std::string jane_read_elsewhere = jane;  // she read mail on another node meanwhile
  // LastRead is the four bytes at offset 157, lowest byte first, so this makes it 7. The length is
  // given because the text would otherwise end at its first zero byte.
  jane_read_elsewhere.replace(157, 4, std::string("\x07\x00\x00\x00", 4));
  // The bytes of 0x01020304 as they lie in the file. All four differ, so a wrong byte order would
  // show.
  const std::string stored = "\x04\x03\x02\x01";
  // Takes the record by value, so the pointer is changed in a copy and the original stays usable
  // for the other cases.
  auto with_pointer = [&](std::string record) { return record.replace(157, 4, stored); };
  struct Case {
    const char* what;
    std::string before;
    int32_t record_no;
    std::string after;
  };
  const Case cases[] = {
      {"as found", original, 1, sysop + with_pointer(jane) + bob},
      {"the board changed her record", sysop + jane_changed + bob, 1,
       sysop + with_pointer(jane_changed) + bob},
      {"the board packed the file after deleting the sysop", jane + bob, 1,
       with_pointer(jane) + bob},
      {"she moved down", sysop + bob + jane, 1, sysop + bob + with_pointer(jane)},
      {"her record number is past the end", sysop + jane, 5, sysop + with_pointer(jane)},
      {"she was deleted", sysop + bob, 1, sysop + bob},
      {"she was deleted and the file packed", sysop, 1, sysop},
      {"the board moved her pointer", sysop + jane_read_elsewhere + bob, 1,
       sysop + jane_read_elsewhere + bob},
      {"the board moved her pointer and her record", sysop + bob + jane_read_elsewhere, 1,
       sysop + bob + jane_read_elsewhere},
  };
  Packer.UserNameUpper = "JANE DOE";
  UserRecord record;
  record.Set(UserRecord::LastRead, 0x01020304);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("CONF/MAIN/Users.Cnf", c.before);
    // The record number is only where to look first; if another name is there, the caller is
    // searched for by name. The last argument is the pointer the scan started from. Where the file
    // holds 7 instead of 4, the board has moved it meanwhile and the store leaves it alone.
    WriteUserRecord(DosPath("CONF/MAIN"), c.record_no, record, 4);
    EXPECT_EQ(ReadFile("CONF/MAIN/Users.Cnf"), c.after);
  }

  // Failures are ignored and leave nothing behind.
  EXPECT_EQ(pc::RunUntilHalt([] { WriteUserRecord(pc::Text255("/nonexistent/dir"), 0, {}, 0); }),
            -1);
}

// Another node's lock on the caller's record, held for longer than the
// store waits: the pointer stays as it was rather than the door waiting on.
class RealTimeBoardTest : public BoardTest {
 protected:
  // The machine gets no test clock, so the store's wait for the lock has to run out in real time.
  void Configure(pc::MachineOptions& options) override { options.clock = nullptr; }
};

TEST_F(RealTimeBoardTest, ARecordLockedByAnotherNodeKeepsItsPointer) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [{"number": 1, "name": "Main", "dir": "CONF/MAIN",
      "users": [{"name": "Sysop"}, {"name": "Jane Doe", "last_read": 4}]}]
  })");
  const std::string before = ReadFile("CONF/MAIN/Users.Cnf");
  Packer.UserNameUpper = "JANE DOE";
  pc::dos::RecordFile other_node;
  ASSERT_EQ(pc::dos::ResetRecordFile(other_node, Path("CONF/MAIN/Users.Cnf"), UserRecord::kSize),
            0);
  // Locks one record, number 1, which is Jane's; the Sysop's record stays free.
  ASSERT_EQ(pc::dos::LockRecords(other_node, 1, 1), 0);
  UserRecord record;
  record.Set(UserRecord::LastRead, 9);
  testing::internal::CaptureStderr();
  // The file still holds pointer 4, the value passed here, so the lock is the only reason for the
  // store to give up.
  WriteUserRecord(DosPath("CONF/MAIN"), 1, record, 4);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile("CONF/MAIN/Users.Cnf"), before);
  // The sysop is told which pointer stayed, and why.
  EXPECT_EQ(log, "quicksift: last-read pointer not moved in " + DosPath("CONF/MAIN").str() +
                     "\\Users.Cnf: another program held the caller's record locked for over a "
                     "second; the mail is offered again next time\n");

  // Once it lets go, the store goes through.
  ASSERT_EQ(pc::dos::CloseRecordFile(other_node), 0);
  WriteUserRecord(DosPath("CONF/MAIN"), 1, record, 4);
  EXPECT_EQ(ReadUsers("CONF/MAIN")[1].Get(UserRecord::LastRead), 9);
}

// The line must match as a whole. It may stand anywhere among other lines, as in C1, but a blank
// before or after it or small letters make it another line, as in C2. An empty file counts as
// having no message areas.
TEST_F(BoardTest, MessageAreasNeedAnExactConfMsgareasLine) {
  BuildBoard(R"({
    "node": "1",
    "conferences": [
      {"number": 1, "dir": "C1", "confdata": ["CONF_NAME x", "CONF_MSGAREAS", "OTHER"]},
      {"number": 2, "dir": "C2", "confdata": [" CONF_MSGAREAS", "CONF_MSGAREAS ", "conf_msgareas"]},
      {"number": 3, "dir": "C3", "confdata": []}
    ]
  })");
  Packer.NodeText = "1";
  EXPECT_TRUE(HasMessageAreas(DosPath("C1")));
  EXPECT_FALSE(HasMessageAreas(DosPath("C2")));
  EXPECT_FALSE(HasMessageAreas(DosPath("C3")));
}

}  // namespace
