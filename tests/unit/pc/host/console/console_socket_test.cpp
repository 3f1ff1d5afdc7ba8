// The monitor protocol (greeting, key and size frames), the watcher's
// stream, the renderer's notice for a terminal too small for the screen,
// and the console on a Unix socket on a machine: mode 0600, one keyboard at
// a time (a monitor or a keyboard), watchers beside it, keys, sizes, a slow
// monitor, stale and live sockets, removal on every way out.
#include "pc/host/console/console_socket.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/bios/bios_video.h"
#include "pc/core/memory.h"
#include "pc/core/program_status.h"
#include "pc/host/console/console.h"
#include "pc/host/console/console_monitor.h"
#include "pc/host/console/key_decoder.h"
#include "pc/host/console/renderer.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/machine.h"
#include "pc/machine_fixture.h"

namespace {

using pc::host::MonitorGreeting;
using pc::host::MonitorStreamDecoder;

// --- The protocol ---------------------------------------------------------

TEST(MonitorGreetingTest, ReadsGoodGreetingsAndRefusesBadOnes) {
  // ParseMonitorGreeting takes a line without its line end and reports through three channels: the
  // return value, the greeting and the reason in why. One greeting object serves all the calls
  // here, so a later call starts from the values the earlier one left.
  MonitorGreeting greeting;
  std::string why;
  ASSERT_TRUE(pc::host::ParseMonitorGreeting("QSMON 1 TERM=xterm-256color ROWS=25 COLS=132",
                                             greeting, why));
  EXPECT_EQ(greeting.term, "xterm-256color");
  EXPECT_EQ(greeting.rows, 25);
  EXPECT_EQ(greeting.columns, 132);
  // Both ends of the accepted range: 0 and 9999 pass as they are, and 10000 in the table below is
  // refused. A size of 0 is a legal greeting, not an error.
  ASSERT_TRUE(
      pc::host::ParseMonitorGreeting("QSMON 1 TERM=screen.linux ROWS=0 COLS=9999", greeting, why));
  EXPECT_EQ(greeting.rows, 0);
  EXPECT_EQ(greeting.columns, 9999);
  EXPECT_TRUE(greeting.utf8_keys);  // a greeting without KEYS
  ASSERT_TRUE(pc::host::ParseMonitorGreeting("QSMON 1 TERM=xterm ROWS=24 COLS=80 KEYS=CP437",
                                             greeting, why));
  EXPECT_FALSE(greeting.utf8_keys);
  // The greeting still holds utf8_keys false from the CP437 line, so this passes only if
  // KEYS=UTF-8 sets the field and does not rely on its default.
  ASSERT_TRUE(pc::host::ParseMonitorGreeting("QSMON 1 TERM=xterm ROWS=24 COLS=80 KEYS=UTF-8",
                                             greeting, why));
  EXPECT_TRUE(greeting.utf8_keys);

  // The fields go by position, which decides the message. With ROWS in the first place the answer
  // is about TERM; with COLS before ROWS it is about the sizes. MORE=1 in the fourth place is
  // judged as a KEYS field, and only a fifth field counts as extra. The COLS value "8O" ends in
  // the letter O, so a number with a bad tail is refused and not read as 8.
  struct Case {
    const char* line;
    const char* why;
  };
  const Case cases[] = {
      {"", "not a monitor greeting"},
      {"GET / HTTP/1.0", "not a monitor greeting"},
      {"QSMON 2 TERM=xterm ROWS=25 COLS=80", "unsupported protocol version"},
      {"QSMON 1 TERM=xterm ROWS=25", "greeting needs TERM, ROWS and COLS"},
      {"QSMON 1 TERM=xterm ROWS=25 COLS=80 MORE=1", "bad KEYS in greeting"},
      {"QSMON 1 TERM=xterm ROWS=25 COLS=80 KEYS=latin1", "bad KEYS in greeting"},
      {"QSMON 1 TERM=xterm ROWS=25 COLS=80 KEYS=UTF-8 MORE=1", "greeting has extra fields"},
      {"QSMON 1 TERM= ROWS=25 COLS=80", "bad TERM in greeting"},
      // TERM names a terminfo file: no way out of the terminfo directories.
      {"QSMON 1 TERM=../../etc/x ROWS=25 COLS=80", "bad TERM in greeting"},
      {"QSMON 1 TERM=.hidden ROWS=25 COLS=80", "bad TERM in greeting"},
      {"QSMON 1 TERM=-x ROWS=25 COLS=80", "bad TERM in greeting"},
      {"QSMON 1 TERM=a/b ROWS=25 COLS=80", "bad TERM in greeting"},
      {"QSMON 1 ROWS=25 TERM=xterm COLS=80", "bad TERM in greeting"},
      {"QSMON 1 TERM=xterm ROWS=10000 COLS=80", "bad ROWS or COLS in greeting"},
      {"QSMON 1 TERM=xterm ROWS=-1 COLS=80", "bad ROWS or COLS in greeting"},
      {"QSMON 1 TERM=xterm ROWS= COLS=80", "bad ROWS or COLS in greeting"},
      {"QSMON 1 TERM=xterm ROWS=25 COLS=8O", "bad ROWS or COLS in greeting"},
      {"QSMON 1 TERM=xterm COLS=80 ROWS=25", "bad ROWS or COLS in greeting"},
  };
  for (const Case& c : cases) {
    // Emptied so that a reason left over from the row before cannot satisfy the comparison when a
    // refusal sets none.
    why.clear();
    EXPECT_FALSE(pc::host::ParseMonitorGreeting(c.line, greeting, why)) << c.line;
    EXPECT_EQ(why, c.why) << c.line;
  }
  // The length limit from both sides: 64 characters are still a name, 65 are not.
  EXPECT_FALSE(pc::host::ValidMonitorTerm(std::string(65, 'x')));
  EXPECT_TRUE(pc::host::ValidMonitorTerm(std::string(64, 'x')));
}

TEST(MonitorGreetingTest, TheMonitorsLineReadsBack) {
  const std::string line = pc::host::MonitorGreetingLine("tmux-256color", 50, 200);
  EXPECT_EQ(line, "QSMON 1 TERM=tmux-256color ROWS=50 COLS=200 KEYS=UTF-8\n");
  EXPECT_EQ(pc::host::MonitorGreetingLine("linux", 25, 80, false),
            "QSMON 1 TERM=linux ROWS=25 COLS=80 KEYS=CP437\n");
  MonitorGreeting greeting;
  std::string why;
  // The built line ends in a line feed, which the parser is not given, so the last character is
  // cut off before the line is read back.
  ASSERT_TRUE(pc::host::ParseMonitorGreeting(line.substr(0, line.size() - 1), greeting, why));
  // A TERM the door would refuse goes as "unknown"; sizes are kept in range.
  EXPECT_EQ(pc::host::MonitorGreetingLine("", -3, 12345),
            "QSMON 1 TERM=unknown ROWS=0 COLS=9999 KEYS=UTF-8\n");
  EXPECT_EQ(pc::host::MonitorGreetingLine("../x", 1, 1),
            "QSMON 1 TERM=unknown ROWS=1 COLS=1 KEYS=UTF-8\n");
}

TEST(MonitorStreamTest, KeysAndSizeFramesCutAnywhere) {
  // Every byte value as a key, a size frame in the middle, FFh keys around it.
  std::vector<uint8_t> keys;
  for (int value = 0; value < 256; ++value) keys.push_back(static_cast<uint8_t>(value));
  std::string sent;
  // The first call carries keys 0 to 199 and the second 200 to 255, so FFh, which also introduces
  // control frames, is the last key and stands directly before the second size frame. The decoder
  // has to tell the key from the frame. A width of 300 does not fit in one byte, so both bytes of
  // a size are put to use.
  pc::host::AppendMonitorKeys(keys.data(), 200, sent);
  pc::host::AppendMonitorResize(43, 300, sent);
  pc::host::AppendMonitorKeys(keys.data() + 200, 56, sent);
  pc::host::AppendMonitorResize(25, 80, sent);
  const std::string expected_keys(keys.begin(), keys.end());
  // Pieces of one byte cut between every two bytes of a frame, so the decoder must carry its state
  // from one Feed to the next. Pieces of 2 and 5 cut the six-byte size frames at other places, and
  // the last choice delivers everything at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, sent.size()}) {
    MonitorStreamDecoder decoder;
    MonitorStreamDecoder::Output out;
    std::vector<std::pair<int, int>> sizes;
    for (std::size_t at = 0; at < sent.size(); at += piece) {
      const std::size_t count = std::min(piece, sent.size() - at);
      ASSERT_TRUE(decoder.Feed(reinterpret_cast<const uint8_t*>(sent.data()) + at, count, out));
      // Keys pile up in out over all the calls, while the size is one slot with a flag. The test
      // records the size and clears the flag, so that a later piece without a size frame is not
      // counted as another resize.
      if (out.resized) {
        sizes.emplace_back(out.rows, out.columns);
        out.resized = false;
      }
    }
    EXPECT_EQ(out.keys, expected_keys) << "pieces of " << piece;
    if (piece == sent.size()) {
      // One read holding both frames reports the last size.
      EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{25, 80}}));
    } else {
      EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{43, 300}, {25, 80}}))
          << "pieces of " << piece;
    }
  }
}

TEST(MonitorStreamTest, AnUnknownControlByteIsAnError) {
  MonitorStreamDecoder decoder;
  MonitorStreamDecoder::Output out;
  const uint8_t bytes[] = {'a', 0xFF, 0x00, 'b'};
  // The key before the bad frame is still delivered and the one after it is not: 'a' comes out,
  // 'b' does not. The decoder is then reset before it is fed again.
  EXPECT_FALSE(decoder.Feed(bytes, sizeof bytes, out));
  EXPECT_EQ(out.keys, "a");
  // A size beyond the largest is taken as the largest.
  decoder.Reset();
  // A size frame is FFh, 57h, then rows and columns with the high byte first. Rows FFFFh is 65535
  // and is cut to the maximum; columns 0050h is 80 and stays as it is.
  const uint8_t huge[] = {0xFF, 0x57, 0xFF, 0xFF, 0x00, 0x50};
  MonitorStreamDecoder::Output sized;
  ASSERT_TRUE(decoder.Feed(huge, sizeof huge, sized));
  EXPECT_TRUE(sized.resized);
  EXPECT_EQ(sized.rows, pc::host::kMaxMonitorDimension);
  EXPECT_EQ(sized.columns, 80);
}

// --- The renderer on a terminal of a known size ----------------------------

std::vector<uint8_t> ScreenOf(int rows, char glyph) {
  // A cell is two bytes, the character and then its attribute, at 80 cells a row, so 25 rows make
  // 4000 bytes. Each cell gets the same glyph with attribute 07h.
  std::vector<uint8_t> video(static_cast<std::size_t>(rows * 80 * 2));
  for (std::size_t i = 0; i < video.size(); i += 2) {
    video[i] = static_cast<uint8_t>(glyph);
    video[i + 1] = 0x07;
  }
  return video;
}

TEST(ConsoleGreetingTest, EachKindOfConnectionIsKnownByItsLine) {
  pc::host::ConsoleRole role = pc::host::ConsoleRole::kMonitor;
  MonitorGreeting monitor;
  std::string why;
  ASSERT_TRUE(pc::host::ParseConsoleGreeting("QSMON 1 WATCH", role, monitor, why));
  EXPECT_EQ(role, pc::host::ConsoleRole::kWatcher);
  ASSERT_TRUE(pc::host::ParseConsoleGreeting("QSMON 1 KEYBOARD", role, monitor, why));
  EXPECT_EQ(role, pc::host::ConsoleRole::kKeyboard);
  ASSERT_TRUE(
      pc::host::ParseConsoleGreeting("QSMON 1 TERM=xterm ROWS=25 COLS=80", role, monitor, why));
  EXPECT_EQ(role, pc::host::ConsoleRole::kMonitor);
  EXPECT_EQ(monitor.term, "xterm");
  // The WATCH and KEYBOARD lines must match exactly: a trailing space, lower case, another version
  // or one letter more is refused, and none of them falls back to another role.
  for (const char* bad :
       {"QSMON 1 WATCH ", "QSMON 1 watch", "QSMON 2 WATCH", "QSMON 1 KEYBOARDS"}) {
    EXPECT_FALSE(pc::host::ParseConsoleGreeting(bad, role, monitor, why)) << bad;
  }
}

// A screen of 25 rows whose every cell differs from the next.
std::vector<uint8_t> PatternCells(int seed) {
  std::vector<uint8_t> cells(25 * pc::host::kWatchRowBytes);
  // Bytes step by 7 modulo 256, so with seed 1 they run 1, 8, 15 and so on. A row of 160 bytes
  // moves the pattern on by 1120, which is 96 modulo 256, so neighbouring rows differ as well and
  // a row stored one place off would show.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i * 7 + seed);
  return cells;
}

TEST(WatchStreamTest, ScreensAndStatusReadBackHoweverTheBytesAreCut) {
  const std::vector<uint8_t> whole = PatternCells(1);
  std::vector<uint8_t> changed = whole;
  // The two changes are in rows 12 and 14, so the update sent below covers rows 12 to 14, three
  // rows with the unchanged row 13 among them.
  changed[12 * pc::host::kWatchRowBytes + 3] = 'X';
  changed[14 * pc::host::kWatchRowBytes + 5] = 0x8E;
  // Bit 20h in the start line turns the cursor off, as on the CGA and VGA, which is why hidden()
  // is expected to be true although the position lies on the screen.
  const pc::host::ScreenCursor cursor{.column = 79, .row = 24, .start_line = 0x20, .end_line = 7};
  std::string stream;
  // The messages in order: a status with a line feed inside it, a whole screen, a part of three
  // rows, and a screen message of zero rows. The last carries the cursor and no cells, and must
  // leave the cells already received as they were.
  pc::host::AppendWatchStatus("node=3 caller=\"A \\\"B\\\"\"\nx", stream);
  pc::host::AppendWatchScreen(whole, 25, 0, 25, {}, stream);
  pc::host::AppendWatchScreen(changed, 25, 12, 3, cursor, stream);
  pc::host::AppendWatchScreen(changed, 25, 0, 0, cursor, stream);
  // The stream is split in two at byte 1, 98, 195 and so on. The first cut falls inside the status
  // header; later ones fall among the cell bytes, where a line feed value is data and must not be
  // taken for the end of a header.
  for (std::size_t cut = 1; cut < stream.size(); cut += 97) {
    pc::host::WatchStreamDecoder decoder;
    pc::host::WatchedScreen screen;
    pc::host::WatchStreamDecoder::Changes changes;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    // Both calls share one Changes object. For a later cut the status is complete within the first
    // call, so its flag has to survive the second call for the check below to hold.
    ASSERT_TRUE(decoder.Feed(bytes, cut, screen, changes));
    ASSERT_TRUE(decoder.Feed(bytes + cut, stream.size() - cut, screen, changes));
    EXPECT_TRUE(changes.screen && changes.status);
    EXPECT_EQ(screen.status, "node=3 caller=\"A \\\"B\\\"\"x") << "a line end cannot split it";
    EXPECT_EQ(screen.rows, 25);
    EXPECT_EQ(screen.cells, changed);
    EXPECT_EQ(screen.cursor.row, 24);
    EXPECT_EQ(screen.cursor.column, 79);
    EXPECT_TRUE(screen.cursor.hidden());
  }
}

TEST(WatchStreamTest, AHeaderThatIsNoMessageIsAnError) {
  // The numbers are the screen's rows, the first row sent, the count of rows sent, and four values
  // for the cursor. Refused are a span past the last row (26 of 25), a height of 0 or 51, six or
  // eight numbers in place of seven, a negative row, a cursor value of 300 and a letter.
  for (const char* header :
       {"HELLO\n", "SCREEN 25 0 26 0 0 6 7\n", "SCREEN 0 0 0 0 0 6 7\n", "SCREEN 51 0 0 0 0 6 7\n",
        "SCREEN 25 0 1 0 0 6\n", "SCREEN 25 0 1 0 0 6 7 8\n", "SCREEN 25 -1 1 0 0 6 7\n",
        "SCREEN 25 0 1 300 0 6 7\n", "SCREEN 25 0 x 0 0 6 7\n"}) {
    pc::host::WatchStreamDecoder decoder;
    pc::host::WatchedScreen screen;
    pc::host::WatchStreamDecoder::Changes changes;
    EXPECT_FALSE(decoder.Feed(reinterpret_cast<const uint8_t*>(header), std::strlen(header), screen,
                              changes))
        << header;
  }
  pc::host::WatchStreamDecoder decoder;
  pc::host::WatchedScreen screen;
  pc::host::WatchStreamDecoder::Changes changes;
  // With no line end the header can never be completed, so the decoder must give up at some length
  // below 2000 bytes and not go on storing what it is sent.
  const std::string endless(2000, 'S');
  EXPECT_FALSE(decoder.Feed(reinterpret_cast<const uint8_t*>(endless.data()), endless.size(),
                            screen, changes));
}

TEST(WatchStreamTest, TheProgramsStatusLineSplitsIntoItsFields) {
  // The status belongs to the whole process and not to this test, so it is cleared before use and
  // again at the end, or fields would leak between tests.
  pc::ClearStatus();
  pc::SetStatusNumber("node", 3);
  // Quotes, a backslash, a control byte and a byte above 7Fh all have to come back unchanged, so
  // SplitStatusFields must undo whatever quoting StatusLine applies. The fields are also expected
  // in the order in which they were set.
  pc::SetStatusText("caller", "Jane \"JD\" Doe\\\x01\x82");
  pc::SetStatusText("state", "sifting");
  pc::SetStatusNumber("time_left", -5);
  const auto fields = pc::host::SplitStatusFields(pc::StatusLine());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"node", "3"},
      {"caller", "Jane \"JD\" Doe\\\x01\x82"},
      {"state", "sifting"},
      {"time_left", "-5"}};
  EXPECT_EQ(fields, expected);
  pc::ClearStatus();
}

TEST(RendererSizeTest, ATooSmallTerminalGetsANoticeInPlaceOfTheScreen) {
  const pc::host::ScreenCursor cursor{};
  const std::vector<uint8_t> video = ScreenOf(25, 'x');
  struct Case {
    int rows, columns;
    const char* notice;
  };
  // SetTerminalSize takes rows first, while the notice names columns first: the case {24, 80}
  // reads "have 80x24". One row or one column too few is enough for the notice. In the last case
  // "terminal too" is exactly the 12 characters that fit.
  const Case cases[] = {
      {24, 80, "terminal too small: need 80x25, have 80x24"},
      {25, 79, "terminal too small: need 80x25, have 79x25"},
      {20, 60, "terminal too small: need 80x25, have 60x20"},
      // Cut to the terminal's width, so it never wraps.
      {5, 12, "terminal too"},
  };
  for (const Case& c : cases) {
    pc::host::Renderer renderer;
    renderer.SetTerminalSize(c.rows, c.columns);
    std::string out;
    renderer.Render(video, 25, cursor, out);
    // Before the text come line wrap off, attributes reset, cursor home and screen cleared, so the
    // notice stands alone at the top left whatever was shown before. The exact comparison also
    // rules out any cell of the screen being drawn.
    EXPECT_EQ(out, std::string("\x1b[?7l\x1b[0m\x1b[H\x1b[2J") + c.notice) << c.columns;
    // Nothing more while the size stays; frames that change are not drawn.
    out.clear();
    renderer.Render(ScreenOf(25, 'y'), 25, cursor, out);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(renderer.has_drawn());
  }
  // A screen of more rows than the terminal has: the notice names them.
  pc::host::Renderer renderer;
  // 30 rows would hold a screen of 25, so the size needed must come from the rows given to Render
  // and not from a fixed 25.
  renderer.SetTerminalSize(30, 100);
  std::string out;
  renderer.Render(ScreenOf(43, 'x'), 43, cursor, out);
  EXPECT_NE(out.find("need 80x43, have 100x30"), std::string::npos);
}

TEST(RendererSizeTest, ALargerTerminalShowsTheScreenAtTheTopLeftAndGrowingRedraws) {
  const pc::host::ScreenCursor cursor{};
  const std::vector<uint8_t> video = ScreenOf(25, 'x');
  // A renderer that was never told a size draws the screen in full. Its output is the yardstick
  // for the other two renderers below.
  pc::host::Renderer unknown;
  std::string expected;
  unknown.Render(video, 25, cursor, expected);
  pc::host::Renderer large;
  large.SetTerminalSize(60, 200);
  std::string out;
  large.Render(video, 25, cursor, out);
  // The same drawing as on a terminal of unknown size: absolute positions
  // from the top-left, line wrap off, nothing beyond the screen's cells.
  EXPECT_EQ(out, expected);

  pc::host::Renderer growing;
  growing.SetTerminalSize(10, 40);
  out.clear();
  growing.Render(video, 25, cursor, out);
  // The first notice is thrown away so that the comparison sees only what the growth produced. It
  // must equal a first drawing byte for byte, because the notice wiped the terminal and a mere
  // difference between frames would leave gaps.
  out.clear();
  growing.SetTerminalSize(25, 80);
  growing.Render(video, 25, cursor, out);
  EXPECT_EQ(out, expected);
  // And back to too small: the notice again.
  out.clear();
  growing.SetTerminalSize(24, 80);
  growing.Render(video, 25, cursor, out);
  EXPECT_NE(out.find("have 80x24"), std::string::npos);
  out.clear();
  // Finish hands the terminal back: attributes reset, line wrap on again, cursor visible and a new
  // line. It does so even though the last thing drawn was a notice.
  growing.Finish(out);
  EXPECT_EQ(out, "\x1b[0m\x1b[?7h\x1b[?25h\r\n");
}

// --- The console on a socket ------------------------------------------------

std::vector<uint16_t> g_keys;
// The key sink installed by SetUp. It appends to the file-level g_keys, which SetUp empties, so
// each test starts with no keys recorded.
void CollectKey(uint16_t key) {
  g_keys.push_back(key);
}

// The process id in the name keeps test processes that run at the same time from taking each
// other's socket.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("qs_" + name + "_" + std::to_string(getpid()) + ".sock"))
      .string();
}

// Returns a connected descriptor, or -1 when nobody accepts on the path. The path must be shorter
// than sun_path: it is copied without a terminator, and the zeroed rest of the address ends the
// string.
int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Uses lstat, so a symbolic link to a socket does not count as one. The mode is written only on
// success and holds the permission bits alone, without the file type.
bool IsSocketFile(const std::string& path, mode_t* mode = nullptr) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  if (mode != nullptr) *mode = status.st_mode & 07777;
  return true;
}

// Runs the console and its clients in one thread. Nothing happens on the console's side until
// PollDescriptors and RefreshConsole are called, which Read and Serve do in rounds. A test that
// sends something must therefore go through one of them before it checks the effect.
class SocketConsoleTest : public qs_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    path_ = TempPath("console");
    unlink(path_.c_str());
    g_keys.clear();
    pc::host::SetKeySink(CollectKey);
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    MachineTest::TearDown();
    pc::host::SetKeySink(nullptr);
    unlink(path_.c_str());
  }
  bool Start(std::string* error = nullptr) {
    std::string ignored;
    return pc::host::StartConsole({pc::ConsoleKind::kUnix, path_}, "",
                                  error != nullptr ? error : &ignored);
  }
  int Connect() {
    const int fd = ConnectTo(path_);
    if (fd >= 0) clients_.push_back(fd);
    return fd;
  }
  // The bytes must go out in a single send. MSG_NOSIGNAL turns a write to a closed connection into
  // a failed check, where SIGPIPE would kill the whole test program. A failed ASSERT here leaves
  // only this helper, not the test that called it.
  void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Lets the door run while the monitor reads, until what it got holds
  // `until` or the connection ends. eof tells which.
  std::string Read(int fd, const std::string& until, bool* eof = nullptr) {
    // An empty `until` never matches, so such a call reads until the connection ends, as the
    // refusal checks need. The search covers all that has been gathered, so text split between two
    // receives is still found.
    std::string got;
    if (eof != nullptr) *eof = false;
    // The bound only ends a hung run: every read here ends at its event.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      pc::host::PollDescriptors(2);
      pc::host::RefreshConsole(true);
      char bytes[65536];
      const ssize_t count = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
      if (count > 0) got.append(bytes, static_cast<std::size_t>(count));
      // Linux reports a reset, not a plain end, when a Unix socket is closed with bytes it never
      // read, so both count as the end of the connection. Other errors, such as having no data
      // yet, just lead to another round.
      if (count == 0 || (count < 0 && errno == ECONNRESET)) {
        if (eof != nullptr) *eof = true;
        break;
      }
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  }
  // For effects that send nothing back to wait for, such as a typed key or a client that has left:
  // it gives the console a fixed number of rounds and reads nothing.
  void Serve(int times = 20) {
    for (int i = 0; i < times; ++i) {
      pc::host::PollDescriptors(2);
      pc::host::RefreshConsole(true);
    }
  }
  // Points straight into the machine's video memory, so the tests change the screen without any
  // BIOS call and the console finds the change at its next refresh.
  uint8_t* Video() { return pc::HostPointer({pc::bios::VideoSegment(), 0}, 80 * 2 * 25); }
  // Row 0, column 16 is byte 32, where the "60" of "Jane Doe  Left: 60" stands; the tests
  // overwrite just those two cells. Text running past column 80 continues in the next row.
  void PutText(int row, int column, const std::string& text, uint8_t attribute = 0x07) {
    uint8_t* cell = Video() + (row * 80 + column) * 2;
    for (char c : text) {
      *cell++ = static_cast<uint8_t>(c);
      *cell++ = attribute;
    }
  }

  std::string path_;
  std::vector<int> clients_;
};

TEST_F(SocketConsoleTest, OneMonitorAtATimeSeesTheScreenTypesKeysAndLeaves) {
  ASSERT_TRUE(Start());
  mode_t mode = 0;
  ASSERT_TRUE(IsSocketFile(path_, &mode));
  EXPECT_EQ(mode, 0600u);
  EXPECT_FALSE(pc::host::ConsoleAttached());
  PutText(0, 0, "Jane Doe  Left: 60");
  Serve();

  // The greeting and the first keys in one write.
  const int first = Connect();
  ASSERT_GE(first, 0);
  Send(first, "QSMON 1 TERM=xterm ROWS=30 COLS=100\nq");
  std::string got = Read(first, "Left: 60");
  ASSERT_EQ(got.rfind("QSMON OK\n", 0), 0u) << got;
  EXPECT_NE(got.find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(pc::host::ConsoleAttached());
  // The 'q' came in the same write as the greeting and must not be lost with it. As a key word it
  // is scan code 10h in the high byte and the character 71h in the low byte.
  EXPECT_EQ(g_keys, (std::vector<uint16_t>{0x1071}));

  // A second monitor is told and closed; the first is not disturbed.
  const int second = Connect();
  ASSERT_GE(second, 0);
  Send(second, "QSMON 1 TERM=xterm ROWS=25 COLS=80\n");
  bool eof = false;
  EXPECT_EQ(Read(second, "", &eof), "QSMON REFUSED console in use\n");
  EXPECT_TRUE(eof);
  PutText(0, 16, "59");
  got = Read(first, "59");
  EXPECT_NE(got.find("59"), std::string::npos);
  EXPECT_LT(got.size(), 16u) << "only the change is sent";

  // Keys through the key decoder, a doubled FFh, a function key; the
  // terminal shrinks (the notice) and grows back (the whole screen).
  g_keys.clear();
  Send(first, "\x1bOP\xFF\xFF");
  Serve();
  // Five bytes make two keys: ESC O P is F1, and the doubled FFh is one key FFh. Serve is used
  // before the check because keys bring no answer to read.
  ASSERT_EQ(g_keys.size(), 2u);
  EXPECT_EQ(g_keys[0], 0x3B00);  // F1
  EXPECT_EQ(g_keys[1] & 0xFF, 0xFF);
  std::string frame;
  pc::host::AppendMonitorResize(20, 60, frame);
  Send(first, frame);
  EXPECT_EQ(Read(first, "have 60x20"),
            "\x1b[?7l\x1b[0m\x1b[H\x1b[2Jterminal too small: need 80x25, have 60x20");
  frame.clear();
  pc::host::AppendMonitorResize(25, 80, frame);
  Send(first, frame);
  EXPECT_NE(Read(first, "Left: 59").find("\x1b[2J"), std::string::npos);

  // The monitor leaves: headless again, and the next one is served.
  close(first);
  // The console learns that a client has closed only while it is polled, so rounds are run before
  // the state is checked.
  Serve();
  EXPECT_FALSE(pc::host::ConsoleAttached());
  const int third = Connect();
  ASSERT_GE(third, 0);
  Send(third, "QSMON 1 TERM=xterm ROWS=25 COLS=80\n");
  got = Read(third, "Left: 59");
  EXPECT_EQ(got.rfind("QSMON OK\n", 0), 0u) << got;
  EXPECT_TRUE(pc::host::ConsoleAttached());

  // A bad control frame ends that connection.
  Send(third, std::string("\xFF\x01", 2));
  Read(third, "", &eof);
  EXPECT_TRUE(eof);
  EXPECT_FALSE(pc::host::ConsoleAttached());

  pc::PowerOff();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SocketConsoleTest, BadOrMissingGreetingsAreRefusedAndFreeTheConsole) {
  ASSERT_TRUE(Start());
  struct Case {
    std::string sent;
    std::string answer;
  };
  // The refusal must come through whole before the connection ends. The last case has no line end
  // at all, so it is refused for its length alone and not when a line is complete.
  const Case cases[] = {
      {"HELLO\n", "QSMON REFUSED not a monitor greeting\n"},
      {"QSMON 1 TERM=../x ROWS=1 COLS=1\n", "QSMON REFUSED bad TERM in greeting\n"},
      {"QSMON 1 TERM=" + std::string(300, 'x'), "QSMON REFUSED greeting too long\n"},
  };
  for (const Case& c : cases) {
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    Send(fd, c.sent);
    bool eof = false;
    EXPECT_EQ(Read(fd, "", &eof), c.answer);
    EXPECT_TRUE(eof);
  }
  // One that says nothing is dropped after its time.
  const int silent = Connect();
  ASSERT_GE(silent, 0);
  // The connection has to be accepted before the clock moves, so that its waiting time starts
  // first. The clock is the fixture's own and counts nanoseconds: it jumps five seconds and the
  // test does not wait for them.
  Serve();
  clock_.Advance(5'000'000'000);
  bool eof = false;
  EXPECT_EQ(Read(silent, "", &eof), "QSMON REFUSED no greeting\n");
  EXPECT_TRUE(eof);
  const int good = Connect();
  Send(good, "QSMON 1 TERM=xterm ROWS=25 COLS=80\n");
  EXPECT_EQ(Read(good, "QSMON OK\n").rfind("QSMON OK\n", 0), 0u);
}

TEST_F(SocketConsoleTest, ASlowMonitorMissesFramesNeverTheLatestAndNeverHoldsTheDoor) {
  ASSERT_TRUE(Start());
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  int buffer_bytes = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
  Send(fd, "QSMON 1 TERM=xterm ROWS=25 COLS=80\n");
  Serve();
  // Every cell changes colour in every frame; the monitor reads nothing
  // meanwhile. The door goes on (a blocking write would hang this test).
  constexpr int kFrames = 200;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int row = 0; row < 25; ++row) {
      for (int column = 0; column < 80; ++column) {
        // The letter changes with every frame and the attribute runs from 1 to 15 with the column:
        // in frame 0, column 0 has 1, column 14 has 15 and column 15 has 1 again. No two
        // neighbours share a colour, so runs of cells cannot be sent under one colour setting.
        PutText(row, column, std::string(1, static_cast<char>('a' + frame % 20)),
                static_cast<uint8_t>(1 + (frame + column) % 15));
      }
    }
    pc::host::RefreshConsole(true);
    pc::host::PollDescriptors(0);
  }
  // One attribute for the whole text, so that it arrives without colour sequences between the
  // letters and can be found as a plain substring.
  PutText(12, 30, "LATEST FRAME", 0x70);
  pc::host::RefreshConsole(true);
  const std::string got = Read(fd, "LATEST FRAME");
  EXPECT_NE(got.find("LATEST FRAME"), std::string::npos);
  // Each frame here is over 20 KB (a colour change per cell), 4 MB in all;
  // what arrives is bounded by the door's buffer and the socket's.
  EXPECT_LT(got.size(), 1'000'000u);
}

// What a watcher has been sent so far, read with the watcher's decoder.
struct Watcher {
  int fd = -1;
  pc::host::WatchStreamDecoder decoder;
  pc::host::WatchedScreen screen;
  // The bytes as received, with the "QSMON OK" answer in front. The test clears it to look at
  // later traffic alone, while decoder and screen carry on.
  std::string raw;
};

TEST_F(SocketConsoleTest, WatchersSeeTheScreenAndStatusBesideTheOneKeyboard) {
  std::vector<uint16_t> typed;
  // The handler below captures nothing and reaches the local vector through this static pointer.
  // The handler must be removed before typed goes out of scope, which the end of the test does.
  static std::vector<uint16_t>* g_typed = nullptr;
  g_typed = &typed;
  pc::host::SetMachineKeyboard([](uint16_t key) { g_typed->push_back(key); });
  ASSERT_TRUE(Start());
  PutText(0, 0, "Jane Doe  Left: 60", 0x1F);
  pc::SetStatusNumber("node", 3);
  pc::SetStatusText("state", "compression");
  Serve();

  // Reads a watcher's stream until its screen's row 0 holds text, or its
  // status does.
  const auto watch_until = [&](Watcher& w, const std::string& text) {
    // Looks before it reads, so it returns at once if the text is already there; a caller has to
    // wait for text that is new. It gives up after a minute, or as soon as the decoder refuses the
    // stream.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::string row0;
      for (std::size_t i = 0; i < w.screen.cells.size() && i < 160; i += 2) {
        row0 += static_cast<char>(w.screen.cells[i]);
      }
      if (row0.find(text) != std::string::npos || w.screen.status.find(text) != std::string::npos) {
        return true;
      }
      if (std::chrono::steady_clock::now() > give_up) return false;
      Serve(1);
      char bytes[65536];
      const ssize_t count = recv(w.fd, bytes, sizeof bytes, MSG_DONTWAIT);
      if (count <= 0) continue;
      w.raw.append(bytes, static_cast<std::size_t>(count));
      std::size_t at = 0;
      // The answer line is no stream message, so its 9 bytes are skipped before the decoder sees
      // the first piece. Once a screen or a status has been decoded nothing is skipped, even after
      // raw has been cleared.
      if (w.raw.rfind("QSMON OK\n", 0) == 0 && w.screen.rows == 0 && w.screen.status.empty()) {
        at = 9;
      }
      pc::host::WatchStreamDecoder::Changes changes;
      if (!w.decoder.Feed(reinterpret_cast<const uint8_t*>(bytes) + at,
                          static_cast<std::size_t>(count) - at, w.screen, changes)) {
        return false;
      }
    }
  };

  // Two watchers, then a monitor: the watchers never keep it out.
  Watcher first, second;
  first.fd = Connect();
  second.fd = Connect();
  Send(first.fd, pc::host::kWatchGreeting);
  Send(second.fd, pc::host::kWatchGreeting);
  ASSERT_TRUE(watch_until(first, "Left: 60"));
  ASSERT_TRUE(watch_until(second, "Left: 60"));
  // The order on the wire: the answer, the status, then the whole screen as 25 rows from row 0.
  EXPECT_EQ(first.raw.rfind("QSMON OK\nSTATUS node=3 state=\"compression\"\nSCREEN 25 0 25 ", 0),
            0u)
      << first.raw.substr(0, 80);
  EXPECT_EQ(first.screen.cells[1], 0x1F) << "the attribute comes with the character";
  const int monitor = Connect();
  Send(monitor, "QSMON 1 TERM=xterm ROWS=25 COLS=80\n");
  EXPECT_EQ(Read(monitor, "QSMON OK\n").rfind("QSMON OK\n", 0), 0u);
  EXPECT_TRUE(pc::host::ConsoleAttached());

  // A change reaches every watcher as the rows that changed; a status
  // change as its line.
  first.raw.clear();
  PutText(0, 16, "59");
  pc::SetStatusNumber("time_left", 3540);
  ASSERT_TRUE(watch_until(first, "Left: 59"));
  ASSERT_TRUE(watch_until(first, "time_left=3540"));
  ASSERT_TRUE(watch_until(second, "Left: 59"));
  // "25 0 1" means one row, starting at row 0, of a screen of 25. A row is 160 bytes, so the limit
  // of 400 leaves room for it and the status lines but not for a whole screen.
  EXPECT_NE(first.raw.find("SCREEN 25 0 1 "), std::string::npos) << "one row, not the screen";
  EXPECT_LT(first.raw.size(), 400u);

  // The keyboard is the monitor's: a keyboard connection is refused, and
  // what it sent is never typed.
  int keyboard = Connect();
  Send(keyboard, std::string(pc::host::kKeyboardGreeting) + std::string("\x49\x00", 2));
  bool eof = false;
  EXPECT_EQ(Read(keyboard, "", &eof), "QSMON REFUSED console in use\n");
  EXPECT_TRUE(typed.empty());

  // Once the monitor has gone, a keyboard types key words (a word cut
  // between two writes too, and 0000h left out), and the next monitor is
  // refused while it is on.
  close(monitor);
  Serve();
  EXPECT_FALSE(pc::host::ConsoleAttached());
  keyboard = Connect();
  // A key word is two bytes, high byte first. 49h 00h gives 4900h, 00h 00h is dropped, and the
  // single 1Ch waits until the next write brings 0Dh to make 1C0Dh. The length is passed to
  // std::string because the bytes include zeros, which would end a plain literal.
  Send(keyboard, std::string(pc::host::kKeyboardGreeting) + std::string("\x49\x00\x00\x00\x1C", 5));
  EXPECT_EQ(Read(keyboard, "QSMON OK\n"), "QSMON OK\n");
  Send(keyboard, "\x0D");
  Serve();
  EXPECT_EQ(typed, (std::vector<uint16_t>{0x4900, 0x1C0D}));
  const int late_monitor = Connect();
  Send(late_monitor, "QSMON 1 TERM=xterm ROWS=25 COLS=80\n");
  EXPECT_EQ(Read(late_monitor, "", &eof), "QSMON REFUSED console in use\n");
  close(keyboard);
  Serve();

  // A watcher's own bytes are ignored; the watchers are served to the end.
  Send(first.fd, "anything at all\n");
  PutText(0, 0, "The end");
  ASSERT_TRUE(watch_until(first, "The end"));
  pc::PowerOff();
  pc::host::SetMachineKeyboard(nullptr);
  char byte = 0;
  // These receives block, so the call belongs after PowerOff has closed the console's ends. The
  // loop stops at an end or an error alike; the extra receive tells them apart, since only an end
  // gives 0.
  const auto drained = [&](int fd) {
    while (recv(fd, &byte, 1, 0) > 0) {
    }
    return recv(fd, &byte, 1, 0) == 0;
  };
  EXPECT_TRUE(drained(first.fd));
  EXPECT_TRUE(drained(second.fd));
  close(first.fd);
  close(second.fd);
}

TEST_F(SocketConsoleTest, WatchersPastTheLimitAreRefused) {
  ASSERT_TRUE(Start());
  std::vector<int> watchers;
  for (int i = 0; i < pc::host::kMaxConsoleWatchers; ++i) {
    watchers.push_back(Connect());
    Send(watchers.back(), pc::host::kWatchGreeting);
    // Each answer is awaited before the next watcher connects, so all the places are known to be
    // taken when one more asks.
    EXPECT_EQ(Read(watchers.back(), "QSMON OK\n").rfind("QSMON OK\n", 0), 0u) << i;
  }
  const int one_more = Connect();
  Send(one_more, pc::host::kWatchGreeting);
  bool eof = false;
  EXPECT_EQ(Read(one_more, "", &eof), "QSMON REFUSED too many watchers\n");
  // The monitor still gets in.
  const int monitor = Connect();
  Send(monitor, "QSMON 1 TERM=xterm ROWS=25 COLS=80\n");
  EXPECT_EQ(Read(monitor, "QSMON OK\n").rfind("QSMON OK\n", 0), 0u);
}

TEST_F(SocketConsoleTest, ASlowWatcherMissesScreensNeverTheLatestAndNeverHoldsTheDoor) {
  ASSERT_TRUE(Start());
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  int buffer_bytes = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
  Send(fd, pc::host::kWatchGreeting);
  Serve();
  // Every row changes in every screen, 4 KB a screen; the watcher reads
  // nothing meanwhile, and the door goes on.
  constexpr int kScreens = 400;
  for (int screen = 0; screen < kScreens; ++screen) {
    for (int row = 0; row < 25; ++row) {
      PutText(row, 0, std::string(80, static_cast<char>('a' + screen % 20)));
    }
    // The refresh here is called with false, unlike in the helpers, so the fake clock is moved on
    // by one refresh interval for each screen.
    clock_.Advance(pc::host::kRefreshIntervalNanos);
    pc::host::RefreshConsole(false);
    pc::host::PollDescriptors(0);
  }
  PutText(12, 30, "LATEST SCREEN");
  clock_.Advance(pc::host::kRefreshIntervalNanos);
  pc::host::RefreshConsole(false);
  std::string got;
  pc::host::WatchStreamDecoder decoder;
  pc::host::WatchedScreen watched;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The characters of row 12, bytes 1920 to 2079 at every second place. It is empty until a first
  // screen has been decoded, so the loop below starts by reading.
  auto row12 = [&] {
    std::string text;
    for (std::size_t i = 12 * 160; i < 13 * 160 && i < watched.cells.size(); i += 2) {
      text += static_cast<char>(watched.cells[i]);
    }
    return text;
  };
  while (row12().find("LATEST SCREEN") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    Serve(1);
    char bytes[65536];
    const ssize_t count = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count <= 0) continue;
    const std::size_t skip = got.empty() ? 9 : 0;  // "QSMON OK\n"
    got.append(bytes, static_cast<std::size_t>(count));
    pc::host::WatchStreamDecoder::Changes changes;
    // Every piece must decode. Screens missed by a slow watcher have to be left out as whole
    // messages, or the decoder would lose its place in the stream.
    ASSERT_TRUE(decoder.Feed(reinterpret_cast<const uint8_t*>(bytes) + skip,
                             static_cast<std::size_t>(count) - skip, watched, changes));
  }
  EXPECT_NE(row12().find("LATEST SCREEN"), std::string::npos);
  // 400 screens are 1.6 MB; what arrives is bounded by the door's buffer
  // and the socket's.
  EXPECT_LT(got.size(), 400'000u);
}

TEST_F(SocketConsoleTest, AStaleSocketIsReplacedALiveOneOrAnotherFileRefused) {
  // Stale: a socket file nobody accepts on.
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the file and closing the descriptor does not remove it, which leaves a
    // socket file with nobody behind it.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  ASSERT_TRUE(IsSocketFile(path_));
  ASSERT_TRUE(Start());
  const int fd = Connect();
  ASSERT_GE(fd, 0);
  Send(fd, "QSMON 1 TERM=xterm ROWS=25 COLS=80\n");
  EXPECT_EQ(Read(fd, "QSMON OK\n").rfind("QSMON OK\n", 0), 0u);
  // Stopping removes the file and also lets the same test start the console again for the cases
  // that follow.
  pc::host::StopConsole();
  EXPECT_FALSE(std::filesystem::exists(path_));

  // Live: another program listens there. It keeps its socket.
  std::string error;
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    const int other = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening is what makes this socket live: a connection succeeds even if it is never
    // accepted. The refused start must leave the file in place, which is checked before the test
    // removes it.
    ASSERT_EQ(listen(other, 1), 0);
    EXPECT_FALSE(Start(&error));
    EXPECT_EQ(error, "QUICKSIFT_CONSOLE=unix:" + path_ +
                         ": another running program listens there (its console is in use)");
    EXPECT_TRUE(IsSocketFile(path_));
    close(other);
    unlink(path_.c_str());
  }
  // Not a socket: left alone.
  {
    FILE* file = std::fopen(path_.c_str(), "w");
    std::fputs("keep", file);
    std::fclose(file);
    EXPECT_FALSE(Start(&error));
    EXPECT_EQ(error, "QUICKSIFT_CONSOLE=unix:" + path_ + ": exists and is not a socket");
    // Still the 4 bytes of "keep", so the file was neither replaced nor emptied.
    EXPECT_EQ(std::filesystem::file_size(path_), 4u);
    unlink(path_.c_str());
  }
  EXPECT_FALSE(pc::host::StartConsole({pc::ConsoleKind::kUnix, "/nonexistent/dir/s"}, "", &error));
  EXPECT_EQ(error,
            "QUICKSIFT_CONSOLE=unix:/nonexistent/dir/s: cannot create the socket: No such file or "
            "directory");
}

TEST_F(SocketConsoleTest, AFatalSignalRemovesTheSocketFile) {
  // The signal ends the process it hits, so the console runs in a child and the parent looks at
  // what is left. The child leaves through _exit, which skips the fixture's teardown and the rest
  // of the test run; codes 90 and 91 tell which step failed.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!Start()) _exit(90);
    if (!IsSocketFile(path_)) _exit(91);
    abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFEXITED(status)) << "child status " << WEXITSTATUS(status);
  // Removing the file must not swallow the signal: the child still has to die of SIGABRT, so that
  // whoever started the program sees the true cause.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
