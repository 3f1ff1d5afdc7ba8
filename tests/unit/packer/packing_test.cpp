// Packing and sending: the command lines the two batch files get, checked
// against a recording interpreter (a small script named by COMSPEC that
// writes down the words it was started with), and the run going on when
// no interpreter can be started.
#include "packer/packing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/door_board_fixture.h"
#include "door/input.h"
#include "door/session_log.h"
#include "door/time_accounting.h"
#include "packer/board_files.h"
#include "packer/packer_state.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/host/line/child.h"

namespace {

using qs_test::LocalDoorTest;
using Words = std::vector<std::string>;

constexpr const char* kEndOfRun = "--end of run--";

class PackingTest : public LocalDoorTest {
 protected:
  void SetUp() override {
    LocalDoorTest::SetUp();
    record_ = Path("record.txt");
    setenv("QS_TEST_RECORD", record_.c_str(), 1);
    interpreter_ = WriteInterpreter("recorder.sh");
    setenv("COMSPEC", interpreter_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QS_TEST_RECORD");
    unsetenv("COMSPEC");
    LocalDoorTest::TearDown();
  }

  // An interpreter that appends each of its arguments on a line of its own,
  // then an end mark, to the record file.
  std::string WriteInterpreter(const std::string& name) const {
    std::string path = Path(name);
    std::ofstream(path)
        << "#!/bin/sh\n"
           "for word in \"$@\"; do printf '%s\\n' \"$word\"; done >>\"$QS_TEST_RECORD\"\n"
           "printf '%s\\n' '"
        << kEndOfRun << "' >>\"$QS_TEST_RECORD\"\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  // The words of each run of the interpreter, in order.
  std::vector<Words> Runs() const {
    std::vector<Words> runs;
    std::ifstream in(record_);
    Words words;
    for (std::string line; std::getline(in, line);) {
      if (line == kEndOfRun) {
        runs.push_back(words);
        words.clear();
      } else {
        words.push_back(line);
      }
    }
    return runs;
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }

  // A local caller's door on a small board; SYSTEM as the command lines
  // are checked against.
  void Start(const std::string& config_fields = "") {
    StartDoor("", config_fields);
    board_system_ = Path("BBS");
    setenv("SYSTEM", "C:\\BBS", 1);
  }

  std::string record_;
  std::string interpreter_;
  static std::string board_system_;
};
std::string PackingTest::board_system_;

void Choose() {
  ChooseCompression();
}
void Send() {
  SendPacket();
}

TEST_F(PackingTest, EachChoiceGivesItsKindWordAndExtension) {
  Start();
  struct Case {
    char typed;
    const char* kind;
    const char* packed_name;
  };
  const Case cases[] = {
      {'1', "ZIP", "C:\\MAIL\\JOHN.ZIP"}, {'2', "LHA", "C:\\MAIL\\JOHN.LHA"},
      {'3', "ASC", "C:\\MAIL\\JOHN.ASC"}, {'4', "ASC", "C:\\MAIL\\JOHN.ASC"},
      {'5', "ASC", "C:\\MAIL\\JOHN.ASC"}, {'6', "ASC", "C:\\MAIL\\JOHN.ASC"},
      {'7', "ASC", "C:\\MAIL\\JOHN.ASC"}, {'8', "ASC", "C:\\MAIL\\JOHN.ASC"},
      {'9', "ASC", "C:\\MAIL\\JOHN.ASC"},
  };
  Packer.NodeText = Text255("3");
  std::size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Packer.PacketName = Text255("C:\\MAIL\\JOHN.msg");
    Keys(std::string(1, c.typed) + "\r");
    ASSERT_EQ(pc::RunUntilHalt(Choose), -1);
    EXPECT_EQ(Packer.PacketName, Text255(c.packed_name));
    std::vector<Words> recorded = Runs();
    ASSERT_EQ(recorded.size(), ++runs);
    EXPECT_EQ(recorded.back(),
              (Words{"/C", "C:\\BBS\\SiftPack.Bat", "C:\\MAIL\\JOHN", c.kind, "3"}));
  }
  EXPECT_NE(Screen().find("Compressing MailPackage...Ok"), std::string::npos);
}

TEST_F(PackingTest, AnythingButADigitFromOneToNineAsksAgain) {
  Start();
  Packer.NodeText = Text255("3");
  Packer.PacketName = Text255("C:\\MAIL\\JOHN.msg");
  // An empty line, a letter, 0 (a number, but none of the offers), then 2.
  Keys("\rx\r0\r2\r");
  ASSERT_EQ(pc::RunUntilHalt(Choose), -1);
  EXPECT_EQ(Count(Screen(), "Choose Compression Method:"), 4);
  std::vector<Words> recorded = Runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0][3], "LHA");
  EXPECT_EQ(Packer.PacketName, Text255("C:\\MAIL\\JOHN.LHA"));
}

TEST_F(PackingTest, SystemWithATrailingBackslashDoublesTheSeparator) {
  Start();
  setenv("SYSTEM", "C:\\BBS\\", 1);
  Packer.NodeText = Text255("3");
  Packer.PacketName = Text255("C:\\MAIL\\JOHN.msg");
  Keys("1\r");
  ASSERT_EQ(pc::RunUntilHalt(Choose), -1);
  Keys(" ");
  ASSERT_EQ(pc::RunUntilHalt(Send), -1);
  std::vector<Words> recorded = Runs();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0][1], "C:\\BBS\\\\SiftPack.Bat");
  EXPECT_EQ(recorded[1][1], "C:\\BBS\\\\SiftSend.Bat");
}

TEST_F(PackingTest, SendingGetsThePortOfTheNodeConfigurationInLocalMode) {
  Start(R"("com_port_number": 4)");
  SetArguments({"3", "JOHN", "y"});
  ASSERT_EQ(pc::RunUntilHalt([] { ReadSetup(Text255(board_system_)); }), -1);
  ASSERT_TRUE(DoorState.LocalMode());
  Packer.PacketName = Text255("C:\\MAIL\\JOHN.ZIP");
  Keys(" ");
  ASSERT_EQ(pc::RunUntilHalt(Send), -1);
  std::vector<Words> recorded = Runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], (Words{"/C", "C:\\BBS\\SiftSend.Bat", "4", "C:\\MAIL\\JOHN.ZIP"}));
}

TEST_F(PackingTest, ArgumentLineIsCutAt126Characters) {
  Start();
  Packer.NodeText = Text255("3");
  std::string directory = "C:\\" + std::string(120, 'M');
  Packer.PacketName = Text255(directory + "\\JOHN.msg");
  Keys("1\r");
  ASSERT_EQ(pc::RunUntilHalt(Choose), -1);
  // "/C C:\BBS\SiftPack.Bat " is 23 characters; the packet's path gets the
  // remaining 103 and the kind and node words are lost.
  std::vector<Words> recorded = Runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], (Words{"/C", "C:\\BBS\\SiftPack.Bat", directory.substr(0, 103)}));
  EXPECT_EQ(Packer.PacketName, Text255(directory + "\\JOHN.ZIP"));
}

TEST_F(PackingTest, InterpreterNameIsCutAt79Characters) {
  Start();
  // A name of exactly 79 characters, then more: only the cut name runs.
  std::string name = Path("");
  name = WriteInterpreter(std::string(79 - name.size() - 3, 'r') + ".sh");
  ASSERT_EQ(name.size(), 79u);
  setenv("COMSPEC", (name + "-not-part-of-it").c_str(), 1);
  Packer.NodeText = Text255("3");
  Packer.PacketName = Text255("C:\\MAIL\\JOHN.msg");
  Keys("3\r");
  ASSERT_EQ(pc::RunUntilHalt(Choose), -1);
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0][3], "ASC");
}

TEST_F(PackingTest, NoInterpreterChangesNothingTheCallerSees) {
  Start();
  const char* comspecs[] = {nullptr, "", "C:\\NOWHERE\\COMMAND.COM", "/nonexistent/quicksift-cmd"};
  for (const char* comspec : comspecs) {
    SCOPED_TRACE(comspec == nullptr ? "unset" : comspec);
    if (comspec == nullptr) {
      unsetenv("COMSPEC");
    } else {
      setenv("COMSPEC", comspec, 1);
    }
    pc::FarPtr break_vector = pc::ReadVector(0x23);
    Packer.NodeText = Text255("3");
    Packer.PacketName = Text255("C:\\MAIL\\JOHN.msg");
    Keys("1\r");
    ASSERT_EQ(pc::RunUntilHalt(Choose), -1);
    EXPECT_EQ(Packer.PacketName, Text255("C:\\MAIL\\JOHN.ZIP"));
    Keys(" ");
    ASSERT_EQ(pc::RunUntilHalt(Send), -1);
    EXPECT_EQ(Packer.PacketName, Text255("C:\\MAIL\\JOHN.ZIP"));
    // The vectors set aside for the child are back in place.
    EXPECT_EQ(pc::ReadVector(0x23), break_vector);
    std::string screen = Screen();
    EXPECT_NE(screen.find("Compressing MailPackage...Ok"), std::string::npos);
    EXPECT_NE(screen.find("Ctrl-X To Cancel."), std::string::npos);
    // Nothing was sent.
    EXPECT_EQ(Packer.SendReturnCode, kBatchNotRun);
  }
  EXPECT_TRUE(Runs().empty());
}

TEST_F(PackingTest, TheSendingBatchFilesEndIsKeptForTheVerdict) {
  Start();
  struct Case {
    const char* script;
    int32_t return_code;
  };
  const Case cases[] = {
      {"exit 0", 0x0000},
      {"exit 3", 0x0003},
      {"kill -TERM $$", 0x0100 | SIGTERM},  // killed: DOS's Ctrl-C end, the signal's number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string path = Path("send.sh");
    std::ofstream(path) << "#!/bin/sh\n" << c.script << "\n";
    chmod(path.c_str(), 0755);
    setenv("COMSPEC", path.c_str(), 1);
    Packer.PacketName = Text255("C:\\MAIL\\JOHN.ZIP");
    Keys(" ");
    ASSERT_EQ(pc::RunUntilHalt(Send), -1);
    EXPECT_EQ(Packer.SendReturnCode, c.return_code);
  }
}

// A batch file's program that runs longer than the inactivity limit (a big
// packet on a slow line): the machine's clock moves on by six minutes while
// it runs.
pc::ManualClock* g_clock_moved_by_child = nullptr;
void MoveClockPastTheChild(pc::host::ChildPhase phase) {
  if (phase == pc::host::ChildPhase::kAfter && g_clock_moved_by_child != nullptr) {
    g_clock_moved_by_child->Advance(6 * 60 * pc::kNanosPerSecond);
  }
}

TEST_F(PackingTest, ALongSendIsNoIdlenessOfTheCallers) {
  Start();
  static bool hooked = false;
  if (!hooked) pc::host::AddChildHook(MoveClockPastTheChild);
  hooked = true;
  g_clock_moved_by_child = &clock_;
  Packer.PacketName = Text255("C:\\MAIL\\JOHN.ZIP");
  Keys(" ");
  const int status = pc::RunUntilHalt([] {
    Send();
    (void)GetKey();
  });
  g_clock_moved_by_child = nullptr;
  EXPECT_EQ(status, -1) << "the first poll after the send ended the visit";
  EXPECT_EQ(kInactivitySeconds - ElapsedSeconds(DoorState.LastKeyTicks), kInactivitySeconds);
  EXPECT_NE(SessionLog.End, SessionEnd::kInactivity);
}

TEST_F(PackingTest, BatchFilesStartWithSigpipeAtItsDefault) {
  Start();
  // The machine ignores SIGPIPE for itself; its children must not inherit
  // that, or "producer | grep -q" in a batch file never ends the producer.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &before);
  std::string probe = Path("probe.sh");
  std::ofstream(probe)
      << "#!/bin/sh\n"
         "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status >\"$QS_TEST_RECORD\"\n";
  chmod(probe.c_str(), 0755);
  setenv("COMSPEC", probe.c_str(), 1);
  ASSERT_EQ(pc::RunUntilHalt([] { RunBatch(Text255("probe")); }), -1);
  sigaction(SIGPIPE, &before, nullptr);

  std::ifstream in(record_);
  std::string mask_hex;
  ASSERT_TRUE(std::getline(in, mask_hex));
  unsigned long long ignored = std::stoull(mask_hex, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << mask_hex;
}

TEST(StripExtension, CutsBeforeTheLastDotAnywhereInTheName) {
  struct Case {
    const char* name;
    const char* stripped;
  };
  const Case cases[] = {
      {"C:\\MAIL\\JOHN.msg", "C:\\MAIL\\JOHN"},
      {"C:\\MAIL\\A.B.msg", "C:\\MAIL\\A.B"},
      {"C:\\MAIL.DIR\\JOHN", "C:\\MAIL"},
      {"C:\\MAIL\\JOHN", "C:\\MAIL\\JOHN"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Text255 name(c.name);
    StripExtension(name);
    EXPECT_EQ(name, Text255(c.stripped)) << c.name;
  }
}

}  // namespace
