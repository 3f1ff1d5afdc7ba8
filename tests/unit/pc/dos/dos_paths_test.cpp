// DOS paths on the host: drive mapping, separators, dots, case-insensitive
// look-up and its directory index; attributes, the environment, vectors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/core/cpu.h"
#include "pc/core/software_interrupts.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_record_files.h"
#include "pc/dos/dos_text_files.h"
#include "pc/dos/drive_fixture.h"
#include "pc/host/fs/host_fs.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;

class DosPathTest : public qs_test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    unsetenv("QUICKSIFT_DRIVE_Q");
    fs::create_directories(root_ + "/BBS/Msgbase");
    Put("BBS/CONFIG.1", "config");
    saved_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    DriveTest::TearDown();
  }

  fs::path saved_cwd_;
};

TEST_F(DosPathTest, DrivePathsFoldSeparatorsDotsAndCase) {
  struct Case {
    const char* dos_path;
    std::string host_relative;
  };
  const std::vector<Case> cases = {
      {"C:\\BBS\\CONFIG.1", "BBS/CONFIG.1"},
      {"c:/bbs/config.1", "BBS/CONFIG.1"},
      {"C:\\BBS\\\\CONFIG.1", "BBS/CONFIG.1"},
      {"C:\\\\BBS//\\Config.1", "BBS/CONFIG.1"},
      {"C:BBS\\CONFIG.1", "BBS/CONFIG.1"},
      {"C:\\BBS\\.\\MSGBASE\\..\\CONFIG.1", "BBS/CONFIG.1"},
      // A missing directory folded away by ".." is never looked up.
      {"C:\\BBS\\NOSUCH\\..\\config.1", "BBS/CONFIG.1"},
      // ".." at the drive's root stays there: no way out of the drive.
      {"C:\\..\\..\\BBS\\CONFIG.1", "BBS/CONFIG.1"},
      {"C:..\\bbs\\..\\..\\BBS\\CONFIG.1", "BBS/CONFIG.1"},
      {"C:\\BBS\\msgbase\\", "BBS/Msgbase"},
      // A missing last name is kept as written.
      {"C:\\bbs\\NewName.Txt", "BBS/NewName.Txt"},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(dos::ResolvePath(c.dos_path, host), 0) << c.dos_path;
    EXPECT_EQ(host, Host(c.host_relative)) << c.dos_path;
  }
  std::string host;
  ASSERT_EQ(dos::ResolvePath("C:\\..", host), 0);
  EXPECT_EQ(host, root_);
  // The text is cut at a NUL, as DOS reads an ASCIIZ name.
  ASSERT_EQ(dos::ResolvePath(std::string_view("C:\\BBS\\CONFIG.1\0.X", 18), host), 0);
  EXPECT_EQ(host, Host("BBS/CONFIG.1"));
}

TEST_F(DosPathTest, MissingDrivesAndDirectoriesAreError3MissingFilesError2) {
  std::string host;
  EXPECT_EQ(dos::ResolvePath("Q:\\BBS\\CONFIG.1", host), dos::kPathNotFound);
  EXPECT_EQ(dos::ResolvePath("", host), dos::kPathNotFound);
  EXPECT_EQ(dos::ResolvePath("C:\\NOSUCH\\CONFIG.1", host), dos::kPathNotFound);
  // A file where a directory should be.
  EXPECT_EQ(dos::ResolvePath("C:\\BBS\\CONFIG.1\\X", host), dos::kPathNotFound);

  uint8_t attributes = 0;
  EXPECT_EQ(dos::GetFileAttr("C:\\BBS\\NOSUCH.1", attributes), dos::kFileNotFound);
  EXPECT_EQ(dos::GetFileAttr("C:\\NOSUCH\\CONFIG.1", attributes), dos::kPathNotFound);
  EXPECT_EQ(dos::GetFileAttr("Q:\\CONFIG.1", attributes), dos::kPathNotFound);
  dos::TextFile text;
  EXPECT_EQ(dos::ResetText(text, "C:\\BBS\\NOSUCH.1"), dos::kFileNotFound);
  EXPECT_EQ(dos::ResetText(text, "C:\\NOSUCH\\CONFIG.1"), dos::kPathNotFound);
  EXPECT_EQ(dos::RewriteText(text, "C:\\NOSUCH\\NEW.TXT"), dos::kPathNotFound);
  dos::RecordFile record;
  EXPECT_EQ(dos::ResetRecordFile(record, "c:/bbs/missing.dat", 10), dos::kFileNotFound);
  EXPECT_EQ(dos::EraseFile("C:\\BBS\\NOSUCH.1"), dos::kFileNotFound);
  EXPECT_EQ(dos::EraseFile("C:\\NOSUCH\\NOSUCH.1"), dos::kPathNotFound);
}

TEST_F(DosPathTest, CreatingKeepsTheAskedCaseAndReplacingKeepsTheStoredName) {
  dos::TextFile text;
  ASSERT_EQ(dos::RewriteText(text, "c:\\bbs\\msgbase\\NewFile.Txt"), 0);
  ASSERT_EQ(dos::WriteLn(text, "hello"), 0);
  ASSERT_EQ(dos::CloseText(text), 0);
  EXPECT_TRUE(fs::is_regular_file(Host("BBS/Msgbase/NewFile.Txt")));

  // Creating over an existing file in another case replaces that file.
  dos::RecordFile record;
  ASSERT_EQ(dos::RewriteRecordFile(record, "C:\\BBS\\config.1", 2), 0);
  ASSERT_EQ(dos::WriteRecord(record, "ab"), 0);
  ASSERT_EQ(dos::CloseRecordFile(record), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Host("BBS")))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CONFIG.1", "Msgbase"}));
  EXPECT_EQ(fs::file_size(Host("BBS/CONFIG.1")), 2u);
}

TEST_F(DosPathTest, IndexIsReusedAndFollowsCreatesAndDeletes) {
  for (int i = 0; i < 50; ++i) Put("BBS/Msgbase/MSG" + std::to_string(i) + ".Msg");
  std::string host;
  ASSERT_EQ(dos::ResolvePath("C:\\BBS\\MSGBASE\\msg1.msg", host), 0);
  EXPECT_EQ(host, Host("BBS/Msgbase/MSG1.Msg"));
  uint64_t scans = pc::host::DirectoryScanCount();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(dos::ResolvePath("C:\\BBS\\MSGBASE\\msg" + std::to_string(i) + ".MSG", host), 0);
    EXPECT_EQ(host, Host("BBS/Msgbase/MSG" + std::to_string(i) + ".Msg"));
  }
  EXPECT_EQ(pc::host::DirectoryScanCount(), scans) << "every look-up rescanned the directory";

  // A file another program makes is found in any case.
  Put("BBS/Msgbase/Outside.Txt");
  ASSERT_EQ(dos::ResolvePath("C:\\BBS\\MSGBASE\\OUTSIDE.TXT", host), 0);
  EXPECT_EQ(host, Host("BBS/Msgbase/Outside.Txt"));

  // One the program makes and removes, likewise.
  dos::RecordFile record;
  ASSERT_EQ(dos::RewriteRecordFile(record, "C:\\BBS\\MSGBASE\\Made.Dat", 1), 0);
  ASSERT_EQ(dos::CloseRecordFile(record), 0);
  uint8_t attributes = 0;
  EXPECT_EQ(dos::GetFileAttr("c:\\bbs\\msgbase\\MADE.DAT", attributes), 0);
  EXPECT_EQ(dos::EraseFile("C:\\BBS\\MSGBASE\\made.dat"), 0);
  EXPECT_FALSE(fs::exists(Host("BBS/Msgbase/Made.Dat")));
  EXPECT_EQ(dos::GetFileAttr("c:\\bbs\\msgbase\\MADE.DAT", attributes), dos::kFileNotFound);
}

TEST_F(DosPathTest, NamesDifferingOnlyInCaseAlwaysPickTheSameFile) {
  Put("BBS/Msgbase/a.txt");
  Put("BBS/Msgbase/A.TXT");
  std::string host;
  ASSERT_EQ(dos::ResolvePath("C:\\BBS\\MSGBASE\\a.TXT", host), 0);
  EXPECT_EQ(host, Host("BBS/Msgbase/A.TXT"));
  // The exact spelling still wins.
  ASSERT_EQ(dos::ResolvePath("C:\\BBS\\MSGBASE\\a.txt", host), 0);
  EXPECT_EQ(host, Host("BBS/Msgbase/a.txt"));
}

// A directory the program opened files in before is remembered; another
// program renaming, removing or remaking it (in any case) between two opens
// must never leave the door opening a file that path no longer names.
TEST_F(DosPathTest, RememberedDirectoriesFollowRenamesAndRemakesByOtherPrograms) {
  auto first_line = [](const std::string& dos_path, std::string& line) -> uint16_t {
    dos::TextFile text;
    line.clear();
    if (uint16_t error = dos::ResetText(text, dos_path)) return error;
    pc::Text255 read;
    EXPECT_EQ(dos::ReadLn(text, read), 0);
    line = read.str();
    return dos::CloseText(text);
  };
  const std::vector<std::string> spellings = {
      "C:\\BBS\\Msgbase\\00000001.Msg",  // as stored
      "c:\\bbs\\MSGBASE\\00000001.MSG",  // in other case
  };
  for (const std::string& dos_path : spellings) {
    fs::remove_all(Host("BBS"));
    fs::create_directories(Host("BBS/Msgbase"));
    Put("BBS/Msgbase/00000001.Msg", "first");
    std::string line;
    ASSERT_EQ(first_line(dos_path, line), 0) << dos_path;
    EXPECT_EQ(line, "first");

    fs::rename(Host("BBS/Msgbase"), Host("BBS/Old"));
    EXPECT_EQ(first_line(dos_path, line), dos::kPathNotFound) << dos_path << ": renamed away";
    uint8_t attributes = 0;
    EXPECT_EQ(dos::GetFileAttr(dos_path, attributes), dos::kPathNotFound) << dos_path;

    fs::create_directories(Host("BBS/MSGBASE"));
    Put("BBS/MSGBASE/00000001.MSG", "second");
    ASSERT_EQ(first_line(dos_path, line), 0) << dos_path << ": made again in other case";
    EXPECT_EQ(line, "second");

    fs::remove_all(Host("BBS/MSGBASE"));
    fs::create_directories(Host("BBS/Msgbase"));
    Put("BBS/Msgbase/00000001.Msg", "third");
    ASSERT_EQ(first_line(dos_path, line), 0) << dos_path << ": removed and made again";
    EXPECT_EQ(line, "third");

    // A directory further up replaced by one of another spelling.
    fs::rename(Host("BBS"), Host("WAS"));
    fs::create_directories(Host("bbs/msgbase"));
    Put("bbs/msgbase/00000001.msg", "fourth");
    ASSERT_EQ(first_line(dos_path, line), 0) << dos_path << ": parent replaced";
    EXPECT_EQ(line, "fourth");
    std::string host;
    ASSERT_EQ(dos::ResolvePath(dos_path, host), 0);
    EXPECT_EQ(host, Host("bbs/msgbase/00000001.msg"));
    fs::remove_all(Host("bbs"));
    fs::remove_all(Host("WAS"));
  }
}

// Opens one after another in one directory take a shorter way; they still
// follow a drive mapped elsewhere and a name that is not where it was.
TEST_F(DosPathTest, OpensInARowInOneDirectoryFollowTheDriveAndTheDisk) {
  auto first_line = [](const std::string& dos_path, std::string& line) -> uint16_t {
    dos::TextFile text;
    line.clear();
    if (uint16_t error = dos::ResetText(text, dos_path)) return error;
    pc::Text255 read;
    EXPECT_EQ(dos::ReadLn(text, read), 0);
    line = read.str();
    return dos::CloseText(text);
  };
  Put("BBS/Msgbase/00000001.Msg", "one");
  Put("BBS/Msgbase/00000002.Msg", "two");
  Put("BBS/Msgbase/00000004.MSG", "four");
  std::string line;
  ASSERT_EQ(first_line("C:\\BBS\\Msgbase\\00000001.Msg", line), 0);
  ASSERT_EQ(first_line("C:\\BBS\\Msgbase\\00000002.Msg", line), 0);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(first_line("C:\\BBS\\Msgbase\\00000003.Msg", line), dos::kFileNotFound);
  ASSERT_EQ(first_line("C:\\BBS\\Msgbase\\00000004.Msg", line), 0) << "stored in other case";
  EXPECT_EQ(line, "four");
  ASSERT_EQ(first_line("C:\\BBS\\Msgbase\\00000001.Msg", line), 0);
  ASSERT_EQ(first_line("C:\\BBS\\Msgbase\\00000002.Msg", line), 0);
  EXPECT_EQ(line, "two");

  const std::string other = qs_test::MakeTempDir("qs_dos_paths_other");
  fs::create_directories(other + "/BBS/Msgbase");
  std::ofstream(other + "/BBS/Msgbase/00000002.Msg") << "elsewhere";
  setenv("QUICKSIFT_DRIVE_C", other.c_str(), 1);
  ASSERT_EQ(first_line("C:\\BBS\\Msgbase\\00000002.Msg", line), 0);
  EXPECT_EQ(line, "elsewhere");
  setenv("QUICKSIFT_DRIVE_C", root_.c_str(), 1);
  std::error_code ignored;
  fs::remove_all(other, ignored);
}

// A directory found in other case may only be taken over by a name
// differing from it in case alone (which a DOS disk cannot even hold) when
// another program makes one; the door then uses the new, exact name once its
// remembered answer is a tenth of a second old.
TEST_F(DosPathTest, ALaterExactlySpelledTwinWinsOnceTheRememberedAnswerAges) {
  Put("BBS/Msgbase/F.TXT");
  std::string host;
  ASSERT_EQ(dos::ResolvePath("C:\\BBS\\MSGBASE\\F.TXT", host), 0);
  EXPECT_EQ(host, Host("BBS/Msgbase/F.TXT"));
  fs::create_directories(Host("BBS/MSGBASE"));
  Put("BBS/MSGBASE/F.TXT");
  clock_.Advance(150'000'000);
  ASSERT_EQ(dos::ResolvePath("C:\\BBS\\MSGBASE\\F.TXT", host), 0);
  EXPECT_EQ(host, Host("BBS/MSGBASE/F.TXT"));
}

// The same for opens in a row in a directory found in other case, whether
// its names are spelled as the program spells them or not.
TEST_F(DosPathTest, OpensInARowInAFoldedDirectoryFindALaterExactTwinOnceTheirTrustEnds) {
  auto first_line = [](const std::string& dos_path) {
    dos::TextFile text;
    pc::Text255 line;
    EXPECT_EQ(dos::ResetText(text, dos_path), 0) << dos_path;
    EXPECT_EQ(dos::ReadLn(text, line), 0);
    EXPECT_EQ(dos::CloseText(text), 0);
    return line.str();
  };
  for (const char* name : {"G.TXT", "g.txt"}) {
    fs::remove_all(Host("BBS"));
    fs::create_directories(Host("BBS/Msgbase"));
    Put("BBS/Msgbase/G.TXT", "folded");
    const std::string dos_path = std::string("C:\\BBS\\MSGBASE\\") + name;
    EXPECT_EQ(first_line(dos_path), "folded") << dos_path;
    EXPECT_EQ(first_line(dos_path), "folded") << dos_path;
    fs::create_directories(Host("BBS/MSGBASE"));
    Put(std::string("BBS/MSGBASE/") + name, "exact");
    clock_.Advance(150'000'000);
    EXPECT_EQ(first_line(dos_path), "exact") << dos_path;
  }
}

// Names in one directory asked for as stored and in other case, one after
// another: the order in which a remembered directory is tried never changes
// an answer.
TEST_F(DosPathTest, NamesInOneDirectoryInAnyMixOfCases) {
  Put("BBS/Msgbase/A.Msg", "a");
  Put("BBS/Msgbase/b.msg", "b");
  struct Case {
    const char* name;
    const char* stored;  // nullptr: missing, kept as written
  };
  const std::vector<Case> cases = {
      {"A.Msg", "A.Msg"}, {"a.MSG", "A.Msg"},   {"b.msg", "b.msg"},   {"A.Msg", "A.Msg"},
      {"B.MSG", "b.msg"}, {"B.MSG", "b.msg"},   {"New.Txt", nullptr}, {"b.msg", "b.msg"},
      {"A.MSG", "A.Msg"}, {"new.txt", nullptr}, {"A.Msg", "A.Msg"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::string dos_path = std::string("C:\\BBS\\Msgbase\\") + c.name;
      std::string host;
      ASSERT_EQ(dos::ResolvePath(dos_path, host), 0) << dos_path;
      EXPECT_EQ(host, Host(std::string("BBS/Msgbase/") + (c.stored ? c.stored : c.name)))
          << dos_path;
      dos::RecordFile record;
      EXPECT_EQ(dos::ResetRecordFile(record, dos_path, 1, dos::OpenMode::kRead),
                c.stored ? 0 : dos::kFileNotFound)
          << dos_path;
      char byte = 0;
      if (c.stored) {
        EXPECT_EQ(dos::ReadRecord(record, &byte), 0);
        EXPECT_EQ(byte, c.stored[0] == 'A' ? 'a' : 'b') << dos_path;
        EXPECT_EQ(dos::CloseRecordFile(record), 0);
      }
    }
  }
}

// A board copied from DOS holds its names in upper case; the upper-case
// spelling is the smallest of a name's spellings, so it wins whenever the
// name as asked is missing, before any other one, in a row of opens too.
TEST_F(DosPathTest, UpperCaseNamesWinOverOtherSpellingsButNotOverTheExactOne) {
  fs::create_directories(Host("BBS/DOSCOPY"));
  Put("BBS/DOSCOPY/00000001.MSG", "upper 1");
  Put("BBS/DOSCOPY/00000002.MSG", "upper 2");
  Put("BBS/DOSCOPY/00000002.Msg", "mixed 2");
  Put("BBS/DOSCOPY/00000003.msg", "lower 3");
  Put("BBS/DOSCOPY/00000003.mSG", "other 3");
  struct Case {
    const char* name;
    const char* line;  // nullptr: missing
  };
  const std::vector<Case> cases = {
      {"00000001.Msg", "upper 1"}, {"00000002.Msg", "mixed 2"}, {"00000002.msg", "upper 2"},
      {"00000001.msg", "upper 1"}, {"00000003.Msg", "other 3"}, {"00000003.msg", "lower 3"},
      {"00000004.Msg", nullptr},   {"00000002.MSG", "upper 2"}, {"00000001.MSG", "upper 1"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const std::string dos_path = std::string("C:\\BBS\\DosCopy\\") + c.name;
      dos::TextFile text;
      ASSERT_EQ(dos::ResetText(text, dos_path), c.line ? 0 : dos::kFileNotFound) << dos_path;
      if (!c.line) continue;
      pc::Text255 line;
      EXPECT_EQ(dos::ReadLn(text, line), 0);
      EXPECT_EQ(line.str(), c.line) << dos_path;
      EXPECT_EQ(dos::CloseText(text), 0);
    }
  }
}

TEST_F(DosPathTest, PathsWithoutADriveAreHostPaths) {
  std::string host;
  std::string dos_absolute = root_ + "\\bbs\\config.1";
  ASSERT_EQ(dos::ResolvePath(dos_absolute, host), 0);
  EXPECT_EQ(host, Host("BBS/CONFIG.1"));

  fs::current_path(Host("BBS/Msgbase"));
  ASSERT_EQ(dos::ResolvePath("..\\Config.1", host), 0);
  EXPECT_EQ(host, Host("BBS/CONFIG.1"));
  ASSERT_EQ(dos::ResolvePath("new.txt", host), 0);
  EXPECT_EQ(host, Host("BBS/Msgbase/new.txt"));
  ASSERT_EQ(dos::ResolvePath(".", host), 0);
  EXPECT_EQ(host, Host("BBS/Msgbase"));
}

TEST_F(DosPathTest, AttributesTellFilesFromDirectories) {
  uint8_t attributes = 0;
  ASSERT_EQ(dos::GetFileAttr("C:\\bbs", attributes), 0);
  EXPECT_EQ(attributes, dos::kAttrDirectory);
  ASSERT_EQ(dos::GetFileAttr("C:\\bbs\\config.1", attributes), 0);
  EXPECT_EQ(attributes, dos::kAttrArchive);
  chmod(Host("BBS/CONFIG.1").c_str(), 0444);
  ASSERT_EQ(dos::GetFileAttr("C:\\bbs\\config.1", attributes), 0);
  EXPECT_EQ(attributes, dos::kAttrArchive | dos::kAttrReadOnly);
}

TEST_F(DosPathTest, EnvironmentIsLookedUpByUpperCaseName) {
  setenv("QS_DOS_TEST_SYSTEM", "C:\\BBS", 1);
  EXPECT_EQ(dos::GetEnv("qs_dos_test_system"), "C:\\BBS");
  EXPECT_EQ(dos::GetEnv("Qs_Dos_Test_System"), "C:\\BBS");
  unsetenv("QS_DOS_TEST_SYSTEM");
  setenv("qs_dos_test_lower", "x", 1);  // a name DOS could never hold
  EXPECT_EQ(dos::GetEnv("qs_dos_test_lower"), "");
  unsetenv("qs_dos_test_lower");
  EXPECT_EQ(dos::GetEnv(""), "");
}

TEST_F(DosPathTest, CommandLineArguments) {
  const char* argv[] = {"quicksift", "3", "PACKET", "y"};
  dos::SetCommandLine(4, argv);
  EXPECT_EQ(dos::ParamCount(), 3);
  EXPECT_EQ(dos::ParamStr(0), "quicksift");
  EXPECT_EQ(dos::ParamStr(3), "y");
  EXPECT_EQ(dos::ParamStr(4), "");
  EXPECT_EQ(dos::ParamStr(-1), "");
}

TEST_F(DosPathTest, VectorsThroughTheCallsAndThroughInt21) {
  dos::SetIntVec(0x1C, {0x1234, 0x5678});
  EXPECT_EQ(dos::GetIntVec(0x1C), (pc::FarPtr{0x1234, 0x5678}));
  EXPECT_EQ(pc::ReadVector(0x1C), (pc::FarPtr{0x1234, 0x5678}));

  dos::InstallDos();
  pc::Registers regs;
  regs.ax = 0x250B;
  regs.ds = 0xABCD;
  regs.dx = 0x0042;
  pc::Intr(0x21, regs);
  EXPECT_FALSE(regs.carry);
  EXPECT_EQ(pc::ReadVector(0x0B), (pc::FarPtr{0xABCD, 0x0042}));
  regs = {};
  regs.ax = 0x350B;
  pc::Intr(0x21, regs);
  EXPECT_EQ(regs.es, 0xABCD);
  EXPECT_EQ(regs.bx, 0x0042);
  regs = {};
  regs.ax = 0x3D00;  // open: not served here
  pc::Intr(0x21, regs);
  EXPECT_TRUE(regs.carry);
  EXPECT_EQ(regs.ax, 1);
}

}  // namespace
