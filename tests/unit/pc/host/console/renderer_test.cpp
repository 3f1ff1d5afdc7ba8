// The terminal renderer against a small model terminal, the code page 437
// table, the raw-mode table and its fatal-signal path, and the console on a
// pty (raw mode, redraw pacing, keys, restore, screen dump).
#include "pc/host/console/renderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pc/bios/bios_keyboard.h"
#include "pc/bios/bios_video.h"
#include "pc/core/memory.h"
#include "pc/core/software_interrupts.h"
#include "pc/host/console/console.h"
#include "pc/host/console/console_monitor.h"
#include "pc/host/cp437.h"
#include "pc/host/held_log.h"
#include "pc/host/line/child.h"
#include "pc/host/machine_link.h"
#include "pc/host/poller.h"
#include "pc/host/terminal.h"
#include "pc/machine.h"
#include "pc/machine_fixture.h"

namespace {

using pc::host::Renderer;
using pc::host::ScreenCursor;

// --- A model terminal that understands what the renderer may send ---------
//
// It knows CUP, CUF, CHA, ED 2, SGR, DECTCEM, DECAWM and DECSCUSR, CR and
// UTF-8 text, and flags anything else, so output the renderer should not
// produce fails the test. With line wrap off, a glyph in the last column
// leaves the cursor past the end (as some terminals do); drawing there is an
// error, which catches a renderer that trusts the cursor after column 80.
struct ModelCell {
  char32_t glyph = U'?';
  int foreground = -1;  // PC colour 0-15
  int background = -1;  // PC colour 0-7
  bool blink = false;
};

class ModelTerminal {
 public:
  ModelTerminal(int rows, int columns) : rows_(rows), columns_(columns) {
    cells_.resize(static_cast<std::size_t>(rows * columns));
  }

  void Feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        i = Escape(bytes, i);
      } else if (c == '\r') {
        x_ = 0;
        ++i;
      } else if (c == '\n') {
        ++y_;
        ++i;
      } else if (c < 0x20) {
        ADD_FAILURE() << "unexpected control byte " << int(c);
        ++i;
      } else {
        char32_t code_point = 0;
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        code_point = length == 1   ? c
                     : length == 2 ? (c & 0x1F)
                     : length == 3 ? (c & 0x0F)
                                   : (c & 7);
        for (int k = 1; k < length; ++k) {
          code_point = code_point << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        i += static_cast<std::size_t>(length);
        Draw(code_point);
      }
    }
  }

  const ModelCell& At(int row, int column) const {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  int x() const { return x_; }
  int y() const { return y_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool autowrap() const { return autowrap_; }
  int cursor_style() const { return cursor_style_; }
  int glyphs_drawn() const { return glyphs_drawn_; }

 private:
  void Draw(char32_t glyph) {
    ++glyphs_drawn_;
    if (x_ >= columns_ || y_ >= rows_) {
      ADD_FAILURE() << "glyph drawn outside the screen at " << y_ << "," << x_;
      return;
    }
    if (autowrap_) ADD_FAILURE() << "drawing with line wrap on";
    cells_[static_cast<std::size_t>(y_ * columns_ + x_)] = {glyph, foreground_, background_,
                                                            blink_};
    ++x_;
  }

  std::size_t Escape(const std::string& bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "unexpected escape";
      return i + 2;
    }
    i += 2;
    bool private_mode = false;
    if (i < bytes.size() && bytes[i] == '?') {
      private_mode = true;
      ++i;
    }
    std::vector<int> params;
    std::string current;
    bool space = false;
    for (; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9') {
        current += c;
      } else if (c == ';') {
        params.push_back(current.empty() ? 0 : std::stoi(current));
        current.clear();
      } else if (c == ' ') {
        space = true;
      } else {
        params.push_back(current.empty() ? 0 : std::stoi(current));
        Dispatch(c, params, private_mode, space);
        return i + 1;
      }
    }
    ADD_FAILURE() << "unfinished escape";
    return i;
  }

  void Dispatch(char final, const std::vector<int>& p, bool private_mode, bool space) {
    auto param = [&](std::size_t k, int fallback) {
      return k < p.size() && p[k] != 0 ? p[k] : fallback;
    };
    if (space && final == 'q') {
      cursor_style_ = p.empty() ? 0 : p[0];
    } else if (private_mode && (final == 'h' || final == 'l')) {
      if (p[0] == 25) {
        cursor_visible_ = final == 'h';
      } else if (p[0] == 7) {
        autowrap_ = final == 'h';
      } else {
        ADD_FAILURE() << "unexpected private mode " << p[0];
      }
    } else if (final == 'H') {
      y_ = std::min(param(0, 1), rows_) - 1;
      x_ = std::min(param(1, 1), columns_) - 1;
    } else if (final == 'C') {
      x_ = std::min(x_ + param(0, 1), columns_ - 1);
    } else if (final == 'G') {
      x_ = std::min(param(0, 1), columns_) - 1;
    } else if (final == 'J' && p[0] == 2) {
      for (ModelCell& cell : cells_) cell = ModelCell{U' ', -1, -1, false};
    } else if (final == 'm') {
      for (int value : p) Sgr(value);
    } else {
      ADD_FAILURE() << "unexpected CSI final " << final;
    }
  }

  void Sgr(int value) {
    // ANSI colour numbers back to the PC's.
    static constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (value == 0) {
      foreground_ = background_ = -1;
      blink_ = false;
    } else if (value == 5) {
      blink_ = true;
    } else if (value >= 30 && value <= 37) {
      foreground_ = kPcColour[value - 30];
    } else if (value >= 90 && value <= 97) {
      foreground_ = kPcColour[value - 90] + 8;
    } else if (value >= 40 && value <= 47) {
      background_ = kPcColour[value - 40];
    } else {
      ADD_FAILURE() << "unexpected SGR " << value;
    }
  }

  int rows_;
  int columns_;
  std::vector<ModelCell> cells_;
  int x_ = 0;
  int y_ = 0;
  int foreground_ = -1;
  int background_ = -1;
  bool blink_ = false;
  bool cursor_visible_ = true;
  bool autowrap_ = true;
  int cursor_style_ = 0;
  int glyphs_drawn_ = 0;
};

struct Screen {
  explicit Screen(int rows) : rows(rows), video(static_cast<std::size_t>(rows * 80 * 2)) {
    for (std::size_t i = 0; i < video.size(); i += 2) {
      video[i] = ' ';
      video[i + 1] = 0x07;
    }
  }
  void Put(int row, int column, uint8_t character, uint8_t attribute) {
    const std::size_t at = static_cast<std::size_t>(row * 80 + column) * 2;
    video[at] = character;
    video[at + 1] = attribute;
  }
  int rows;
  std::vector<uint8_t> video;
  ScreenCursor cursor;
};

std::string Render(Renderer& renderer, const Screen& screen) {
  std::string out;
  renderer.Render(screen.video, screen.rows, screen.cursor, out);
  return out;
}

// Every cell of the model shows what the screen holds, and the cursor is
// where and as the screen's cursor says.
void ExpectShows(const ModelTerminal& terminal, const Screen& screen) {
  for (int row = 0; row < screen.rows; ++row) {
    for (int column = 0; column < 80; ++column) {
      const std::size_t at = static_cast<std::size_t>(row * 80 + column) * 2;
      const uint8_t attribute = screen.video[at + 1];
      const ModelCell& cell = terminal.At(row, column);
      ASSERT_EQ(cell.glyph, pc::host::Cp437ToUnicode(screen.video[at]))
          << "row " << row << " column " << column;
      ASSERT_EQ(cell.foreground, attribute & 0x0F) << "row " << row << " column " << column;
      ASSERT_EQ(cell.background, (attribute >> 4) & 7) << "row " << row << " column " << column;
      ASSERT_EQ(cell.blink, (attribute & 0x80) != 0) << "row " << row << " column " << column;
    }
  }
  const ScreenCursor& cursor = screen.cursor;
  const bool visible = !cursor.hidden() && (cursor.start_line & 0x1F) <= (cursor.end_line & 0x1F) &&
                       cursor.row < screen.rows && cursor.column < 80;
  ASSERT_EQ(terminal.cursor_visible(), visible);
  if (visible) {
    ASSERT_EQ(terminal.y(), cursor.row);
    ASSERT_EQ(terminal.x(), cursor.column);
  }
}

TEST(Cp437, GlyphsOfControlBytesBoxDrawingAndTheUpperHalf) {
  const struct {
    uint8_t byte;
    char32_t code_point;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x0D, U'\u266A'},
      {0x1A, U'\u2192'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'},
      {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pc::host::Cp437ToUnicode(c.byte), c.code_point) << "byte " << int(c.byte);
  }
  // Only 00h and 20h share a glyph: a slip in the table shows as a duplicate.
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) seen.insert(pc::host::Cp437ToUnicode(uint8_t(byte)));
  EXPECT_EQ(seen.size(), 255u);

  std::string utf8;
  pc::host::AppendCp437AsUtf8(0xFE, utf8);
  pc::host::AppendCp437AsUtf8(0x82, utf8);
  pc::host::AppendCp437AsUtf8('A', utf8);
  pc::host::AppendUtf8(U'\U0001F600', utf8);
  EXPECT_EQ(utf8,
            "\xE2\x96\xA0\xC3\xA9"
            "A\xF0\x9F\x98\x80");
}

TEST(Renderer, FirstFrameClearsAndDrawsEveryCellWithColoursBlinkAndCursor) {
  Screen screen(25);
  for (int colour = 0; colour < 16; ++colour) {
    screen.Put(0, colour, uint8_t('0' + colour), uint8_t(colour));
  }
  for (int background = 0; background < 8; ++background) {
    screen.Put(1, background, 0xDB, uint8_t(background << 4 | 0x0E));
  }
  screen.Put(2, 0, 0xC9, 0x1F);
  screen.Put(2, 1, 0xFE, 0x8C);  // blinking light red
  screen.Put(24, 79, 'Z', 0x70);
  screen.cursor = {.column = 34, .row = 12, .start_line = 6, .end_line = 7};

  Renderer renderer;
  const std::string out = Render(renderer, screen);
  EXPECT_EQ(out.rfind("\x1b[?7l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  ModelTerminal terminal(25, 80);
  terminal.Feed(out);
  ExpectShows(terminal, screen);
  EXPECT_EQ(terminal.cursor_style(), 3);  // underline
  EXPECT_FALSE(terminal.autowrap());

  // Nothing changed: nothing to send.
  EXPECT_EQ(Render(renderer, screen), "");
}

TEST(Renderer, ChangedCellsOnlyWithShortMovements) {
  Screen screen(25);
  screen.cursor = {.column = 0, .row = 0, .start_line = 6, .end_line = 7};
  Renderer renderer;
  ModelTerminal terminal(25, 80);
  auto frame = [&] {
    const std::string out = Render(renderer, screen);
    terminal.Feed(out);
    return out;
  };
  frame();

  // One cell in the colours already set: move, glyph, cursor back.
  screen.Put(2, 3, 'A', 0x07);
  EXPECT_EQ(frame(), "\x1b[3;4HA\x1b[H");

  // Two cells on a row in new colours with an unchanged cell of other
  // colours between them: the gap is skipped, not rewritten.
  screen.Put(2, 3, 'B', 0x1E);
  screen.Put(2, 5, 'C', 0x1E);
  EXPECT_EQ(frame(), "\x1b[3;4H\x1b[0;93;44mB\x1b[CC\x1b[H");

  // A short gap in the current colours is cheaper to rewrite than to skip.
  screen.Put(2, 3, 'D', 0x1E);
  screen.Put(2, 4, 'x', 0x1E);
  screen.Put(2, 6, 'E', 0x1E);
  EXPECT_EQ(frame(), "\x1b[3;4HDxCE\x1b[H");
  // A long one is skipped.
  screen.Put(2, 20, 'G', 0x1E);
  screen.Put(2, 40, 'H', 0x1E);
  EXPECT_EQ(frame(), "\x1b[3;21HG\x1b[19CH\x1b[H");

  // The cursor already stands where it belongs after the last glyph.
  screen.Put(2, 4, 'y', 0x1E);
  screen.Put(2, 6, 'F', 0x1E);
  screen.cursor.column = 7;
  screen.cursor.row = 2;
  EXPECT_EQ(frame(), "\x1b[3;5HyCF");
  ExpectShows(terminal, screen);

  // Only the cursor moves, hides, changes shape, comes back.
  screen.cursor.column = 0;
  EXPECT_EQ(frame(), "\r");
  screen.cursor.start_line = 0x20;
  EXPECT_EQ(frame(), "\x1b[?25l");
  screen.cursor.start_line = 0;
  EXPECT_EQ(frame(), "\x1b[1 q\x1b[?25h");
  ExpectShows(terminal, screen);
  EXPECT_EQ(terminal.cursor_style(), 1);  // block
}

TEST(Renderer, CursorShapesThatHideIt) {
  const struct {
    uint8_t start_line, end_line, row;
    bool visible;
  } cases[] = {
      {6, 7, 3, true},      // underline
      {0, 7, 3, true},      // block
      {0x20, 0, 3, false},  // bit 5: hidden
      {0x26, 7, 3, false},  // bit 5 with a shape
      {7, 6, 3, false},     // start below end, as a VGA shows it
      {6, 7, 25, false},    // a row past the screen
  };
  for (const auto& c : cases) {
    Screen screen(25);
    screen.cursor = {.column = 5, .row = c.row, .start_line = c.start_line, .end_line = c.end_line};
    Renderer renderer;
    ModelTerminal terminal(25, 80);
    terminal.Feed(Render(renderer, screen));
    EXPECT_EQ(terminal.cursor_visible(), c.visible)
        << int(c.start_line) << "-" << int(c.end_line) << " row " << int(c.row);
  }
}

TEST(Renderer, RandomFramesAlwaysLeaveTheTerminalShowingTheScreen) {
  std::mt19937 random(20240611);
  Screen screen(25);
  Renderer renderer;
  ModelTerminal terminal(25, 80);
  int cells_changed = 0;
  for (int frame = 0; frame < 300; ++frame) {
    const int changes = frame % 50 == 0 ? 2000 : int(random() % 12);
    for (int k = 0; k < changes; ++k) {
      const int row = int(random() % 25);
      // Changes cluster on a few columns so runs and short gaps occur.
      const int column = frame % 3 == 0 ? int(random() % 80) : int(70 + random() % 10);
      const uint8_t character = uint8_t(random() % 256);
      const uint8_t attribute = uint8_t(random() % 4 == 0 ? random() % 256 : 0x07);
      screen.Put(row, column, character, attribute);
    }
    cells_changed += changes;
    if (random() % 4 == 0) {
      screen.cursor.row = uint8_t(random() % 26);
      screen.cursor.column = uint8_t(random() % 80);
      screen.cursor.start_line = uint8_t(random() % 3 == 0 ? 0x20 : random() % 8);
      screen.cursor.end_line = 7;
    }
    const int drawn_before = terminal.glyphs_drawn();
    terminal.Feed(Render(renderer, screen));
    ASSERT_NO_FATAL_FAILURE(ExpectShows(terminal, screen)) << "frame " << frame;
    // Only changed cells, plus short rewritten gaps, are sent.
    if (frame % 50 != 0) {
      ASSERT_LE(terminal.glyphs_drawn() - drawn_before, changes * 5 + 4) << "frame " << frame;
    }
  }
  EXPECT_GT(cells_changed, 0);
}

TEST(Renderer, NewRowCountRedrawsAllAndFinishHandsTheTerminalBack) {
  Screen small(25);
  Renderer renderer;
  ModelTerminal terminal(50, 80);
  terminal.Feed(Render(renderer, small));
  Screen tall(50);
  tall.Put(49, 0, 'L', 0x0A);
  tall.cursor.row = 40;
  const std::string out = Render(renderer, tall);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  terminal.Feed(out);
  ExpectShows(terminal, tall);

  std::string finish;
  renderer.Finish(finish);
  terminal.Feed(finish);
  EXPECT_TRUE(terminal.autowrap());
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_EQ(terminal.cursor_style(), 0);  // the terminal's own shape
  EXPECT_EQ(terminal.x(), 0);
  EXPECT_EQ(terminal.y(), 50);  // the line below the screen
  EXPECT_EQ(finish.rfind("\x1b[0m", 0), 0u);
  EXPECT_FALSE(renderer.has_drawn());
  finish.clear();
  renderer.Finish(finish);
  EXPECT_EQ(finish, "");
}

TEST(Renderer, AShortTerminalShowsAWindowThatKeepsTheCursorsRowInSight) {
  Screen screen(25);
  for (int row = 0; row < 25; ++row) screen.Put(row, 0, static_cast<uint8_t>('A' + row), 0x07);
  pc::host::RendererOptions options;
  options.follow_cursor = true;
  Renderer renderer(options);
  renderer.SetTerminalSize(24, 80);
  ModelTerminal terminal(24, 80);
  // The first row shown of the screen, as the model terminal has it.
  auto first_shown = [&terminal] { return static_cast<char>(terminal.At(0, 0).glyph); };
  screen.cursor.row = 24;
  screen.cursor.column = 3;
  terminal.Feed(Render(renderer, screen));
  for (int row = 0; row < 24; ++row) {
    ASSERT_EQ(terminal.At(row, 0).glyph, static_cast<char32_t>('B' + row)) << row;
  }
  EXPECT_EQ(terminal.y(), 23);
  EXPECT_EQ(terminal.x(), 3);
  // The window moves only as far as the cursor needs.
  screen.cursor.row = 5;
  terminal.Feed(Render(renderer, screen));
  EXPECT_EQ(first_shown(), 'B');
  EXPECT_EQ(terminal.y(), 4);
  screen.cursor.row = 0;
  screen.Put(24, 0, 'z', 0x07);  // out of sight now
  terminal.Feed(Render(renderer, screen));
  EXPECT_EQ(first_shown(), 'A');
  EXPECT_EQ(terminal.At(23, 0).glyph, U'X');
  EXPECT_EQ(terminal.y(), 0);
  // Grown to the screen's size, the terminal shows all of it, the change
  // made out of sight included.
  renderer.SetTerminalSize(25, 80);
  ModelTerminal grown(25, 80);
  grown.Feed(Render(renderer, screen));
  ExpectShows(grown, screen);
  // Without follow_cursor (the monitor's way) a short terminal gets the
  // notice, and a narrow one gets it either way.
  Renderer noticing;
  noticing.SetTerminalSize(24, 80);
  EXPECT_NE(Render(noticing, screen).find("terminal too small: need 80x25, have 80x24"),
            std::string::npos);
  renderer.SetTerminalSize(25, 79);
  EXPECT_NE(Render(renderer, screen).find("terminal too small: need 80x25, have 79x25"),
            std::string::npos);
}

// --- Raw mode and its restore --------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A wait on the terminal gives up after this long: only a hung run gets
// there, as everything waited for here comes at once.
constexpr int kHungMs = 60'000;

struct Pty {
  Pty() { EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0); }
  ~Pty() {
    close(master);
    close(slave);
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  // Everything written to the terminal so far, as the master side reads it.
  // A mark written to the slave now comes out after all that was written
  // before it, so once the mark is read, nothing written earlier is missing.
  std::string Drain() const {
    static constexpr std::string_view kMark = "<drained>";
    if (write(slave, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) return {};
    std::string got;
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    while (got.find(kMark) == std::string::npos && poll(&p, 1, kHungMs) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t mark = got.find(kMark);
    return mark == std::string::npos ? got : got.substr(0, mark);
  }
  int master = -1;
  int slave = -1;
  char name[128] = {};
};

bool IsCooked(const termios& t) {
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG) && (t.c_oflag & OPOST) &&
         (t.c_iflag & ICRNL);
}

TEST(RawTerminal, RawModeSharedPerDeviceAndRestoredByTheLastUser) {
  Pty pty;
  ASSERT_TRUE(IsCooked(pty.Modes()));
  std::string error;
  ASSERT_TRUE(pc::host::MakeRaw(pty.slave, error)) << error;
  const termios raw = pty.Modes();
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL | ISTRIP));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_EQ(raw.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(raw.c_cc[VMIN], 1);

  // A second descriptor of the same terminal counts a user; the modes saved
  // are still the cooked ones.
  const int other = open(pty.name, O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(pc::host::MakeRaw(other, error));
  pc::host::RestoreTerminal(pty.slave);
  EXPECT_FALSE(IsCooked(pty.Modes()));
  pc::host::RestoreTerminal(other);
  EXPECT_TRUE(IsCooked(pty.Modes()));
  EXPECT_FALSE(pc::host::IsRawTerminal(pty.slave));
  close(other);

  const int not_a_terminal = open("/dev/null", O_RDWR);
  EXPECT_FALSE(pc::host::MakeRaw(not_a_terminal, error));
  EXPECT_FALSE(error.empty());
  close(not_a_terminal);
}

TEST(RawTerminal, FatalSignalsPutTheTerminalBack) {
  constexpr int kRealFault = 0;  // a store through a null pointer
  for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, kRealFault}) {
    // The sanitizer build stops the null store before it faults.
    if (kSanitized && signal_number == kRealFault) continue;
    Pty pty;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      if (!pc::host::MakeRaw(pty.slave, error, "\x1b[?25h")) _exit(90);
      if (signal_number == kRealFault) {
        volatile uintptr_t address = 0;
        *reinterpret_cast<volatile int*>(address) = 1;
      } else {
        raise(signal_number);
      }
      _exit(91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 90) << "signal " << signal_number;
    if (!kSanitized) {
      // The signal goes on to end the process (a sanitizer's handler, if
      // there, reports it and aborts instead).
      ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal_number << " status " << status;
      EXPECT_EQ(WTERMSIG(status), signal_number == kRealFault ? SIGSEGV : signal_number);
    }
    EXPECT_TRUE(IsCooked(pty.Modes())) << "signal " << signal_number;
    EXPECT_EQ(pty.Drain(), "\x1b[?25h") << "signal " << signal_number;
  }
}

// --- The console on a machine ---------------------------------------------

class ConsoleTest : public qs_test::MachineTest {
 protected:
  void Configure(pc::MachineOptions& options) override {
    options.console = console_;
    options.screen_dump_path = dump_path_;
  }
  void TearDown() override {
    MachineTest::TearDown();
    if (!dump_path_.empty()) std::filesystem::remove(dump_path_);
  }
  uint8_t* Video() { return pc::HostPointer({pc::bios::VideoSegment(), 0}, 80 * 2 * 25); }
  void PutText(int row, int column, const char* text, uint8_t attribute) {
    for (uint8_t* cell = Video() + (row * 80 + column) * 2; *text != '\0'; ++text, cell += 2) {
      cell[0] = static_cast<uint8_t>(*text);
      cell[1] = attribute;
    }
  }

  pc::ConsoleSetting console_{pc::ConsoleKind::kNone, ""};
  std::string dump_path_;
};

class HeadlessDumpTest : public ConsoleTest {
 protected:
  void Configure(pc::MachineOptions& options) override {
    dump_path_ =
        (std::filesystem::temp_directory_path() / ("qs_dump_" + std::to_string(getpid()) + ".txt"))
            .string();
    ConsoleTest::Configure(options);
  }
};

TEST_F(HeadlessDumpTest, ScreenDumpWithoutAConsole) {
  EXPECT_FALSE(pc::host::ConsoleAttached());
  PutText(0, 0, "Hello   ", 0x1F);
  PutText(1, 2, "\xC9\xCD\xBB \xFE", 0x07);
  Video()[2 * 80 * 2] = 0x00;  // a NUL cell shows blank
  Video()[(2 * 80 + 79) * 2] = 'E';
  pc::PowerOff();
  std::ifstream file(dump_path_, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string expected = "Hello\n  \u2554\u2550\u2557 \u25A0\n" + std::string(79, ' ') + "E\n";
  for (int row = 3; row < 25; ++row) expected += "\n";
  EXPECT_EQ(text.str(), expected);
}

class PtyConsoleTest : public ConsoleTest {
 protected:
  void Configure(pc::MachineOptions& options) override {
    console_ = {pc::ConsoleKind::kDevice, pty_.name};
    ConsoleTest::Configure(options);
  }
  Pty pty_;
};

uint64_t g_console_wake = 0;  // the earliest wake-up asked for, 0: none
void RecordConsoleWake(uint64_t monotonic_nanos) {
  if (g_console_wake == 0 || monotonic_nanos < g_console_wake) g_console_wake = monotonic_nanos;
}

TEST_F(PtyConsoleTest, BeforeAWaitAQuietScreenIsDrawnAndABusyOneKeepsToTheInterval) {
  PutText(3, 5, "Hi", 0x1E);
  pc::host::RefreshConsole(false);
  pty_.Drain();
  // Quiet: a look at the interval's end finds nothing new.
  clock_.Advance(pc::host::kRefreshIntervalNanos);
  pc::host::RefreshConsole(false);
  EXPECT_EQ(pty_.Drain(), "");
  // A quiet screen's change is drawn before the wait, inside the interval.
  g_console_wake = 0;
  pc::host::SetMachineWake(&RecordConsoleWake);
  clock_.Advance(1000);
  PutText(3, 5, "Ho", 0x1E);
  pc::host::RefreshConsoleBeforeWait();
  EXPECT_EQ(pty_.Drain(), "\x1b[4;7H\x1b[0;93;44mo\x1b[H");
  const uint64_t interval_end = clock_.MonotonicNanos() + pc::host::kRefreshIntervalNanos;
  EXPECT_EQ(g_console_wake, interval_end);
  // It keeps changing: the next change waits for the interval's end, which
  // the wait is asked to keep, and is drawn then.
  g_console_wake = 0;
  clock_.Advance(1000);
  PutText(3, 5, "Hu", 0x1E);
  pc::host::RefreshConsoleBeforeWait();
  EXPECT_EQ(pty_.Drain(), "");
  EXPECT_EQ(g_console_wake, interval_end);
  clock_.Advance(interval_end - clock_.MonotonicNanos());
  pc::host::RefreshConsole(false);
  EXPECT_EQ(pty_.Drain(), "\x1b[4;7Hu\x1b[H");
  pc::host::SetMachineWake(nullptr);
}

TEST_F(PtyConsoleTest, DrawsPacedRefreshesReadsKeysAndRestoresOnPowerOff) {
  ASSERT_TRUE(pc::host::ConsoleAttached());
  EXPECT_FALSE(IsCooked(pty_.Modes()));

  PutText(3, 5, "Hi \xFE", 0x1E);
  pc::host::RefreshConsole(false);
  std::string drawn = pty_.Drain();
  EXPECT_NE(drawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(drawn.find("\x1b[0;93;44mHi \xE2\x96\xA0"), std::string::npos);

  // Inside the interval an unforced refresh sends nothing; after it, or
  // forced, the change goes out.
  PutText(3, 5, "Ho", 0x1E);
  pc::host::RefreshConsole(false);
  EXPECT_EQ(pty_.Drain(), "");
  clock_.Advance(pc::host::kRefreshIntervalNanos);
  pc::host::RefreshConsole(false);
  EXPECT_EQ(pty_.Drain(), "\x1b[4;7H\x1b[0;93;44mo\x1b[H");
  PutText(3, 5, "Hu", 0x1E);
  pc::host::RefreshConsole(true);
  EXPECT_EQ(pty_.Drain(), "\x1b[4;7Hu\x1b[H");

  // A bell rung through the teletype service sounds on the terminal.
  pc::Registers bell;
  bell.ax = 0x0E07;
  pc::Intr(0x10, bell);
  pc::host::RefreshConsole(true);
  EXPECT_EQ(pty_.Drain(), "\a");

  // Keys typed on the terminal reach the BIOS keyboard.
  ASSERT_EQ(write(pty_.master, "q", 1), 1);
  for (int tries = 0; tries < kHungMs / 10 && !pc::bios::KeyWaiting(); ++tries) {
    pc::host::PollDescriptors(10);
  }
  ASSERT_TRUE(pc::bios::KeyWaiting());
  pc::Registers regs;
  regs.set_ah(0x00);
  pc::Intr(0x16, regs);
  EXPECT_EQ(regs.al(), 'q');

  pc::PowerOff();
  EXPECT_TRUE(IsCooked(pty_.Modes()));
  const std::string finish = pty_.Drain();
  EXPECT_NE(finish.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(finish.find("\x1b[25H\r\n"), std::string::npos);
  EXPECT_FALSE(pc::host::ConsoleAttached());
}

TEST_F(PtyConsoleTest, ReleasedToTheLineAndGoneOnHangUp) {
  ASSERT_TRUE(pc::host::ConsoleAttached());
  pc::host::RefreshConsole(true);
  pty_.Drain();
  // Another descriptor of the same terminal (the caller's line on stdio)
  // takes it over.
  const int line = open(pty_.name, O_RDWR | O_NOCTTY);
  pc::host::ReleaseConsoleTerminal(line);
  EXPECT_FALSE(pc::host::ConsoleAttached());
  EXPECT_TRUE(IsCooked(pty_.Modes()));
  close(line);
  EXPECT_NE(pty_.Drain().find("\x1b[?7h"), std::string::npos);

  // A fresh console on the terminal; the far side closes.
  pc::MachineOptions options;
  options.clock = &clock_;
  Configure(options);
  pc::Boot(options);
  ASSERT_TRUE(pc::host::ConsoleAttached());
  close(pty_.master);
  pty_.master = open("/dev/null", O_RDONLY);  // keeps the destructor's close harmless
  for (int tries = 0; tries < kHungMs / 10 && pc::host::ConsoleAttached(); ++tries) {
    pc::host::PollDescriptors(10);
  }
  EXPECT_FALSE(pc::host::ConsoleAttached());
}

TEST_F(PtyConsoleTest, AChildProgramGetsTheTerminalInItsOwnModesAndTheScreenComesBack) {
  PutText(0, 0, "before", 0x07);
  pc::host::RefreshConsole(true);
  pty_.Drain();
  const std::string modes_file =
      std::filesystem::temp_directory_path() / ("qs_child_modes_" + std::to_string(getpid()));
  ASSERT_EQ(pc::host::RunChild("/bin/sh",
                               {"-c", std::string("stty -a < ") + pty_.name + " > " + modes_file})
                .end,
            pc::host::ChildEnd::kExited);
  std::ifstream file(modes_file);
  std::stringstream modes;
  modes << file.rdbuf();
  std::filesystem::remove(modes_file);
  EXPECT_NE(modes.str().find(" icanon"), std::string::npos) << modes.str();
  EXPECT_NE(modes.str().find(" echo "), std::string::npos) << modes.str();
  // Back to raw, and the whole screen is drawn again.
  EXPECT_FALSE(IsCooked(pty_.Modes()));
  const std::string drawn = pty_.Drain();
  EXPECT_NE(drawn.find("\x1b[?25h"), std::string::npos);  // given back before the child
  EXPECT_NE(drawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(drawn.find("before"), std::string::npos);
}

TEST_F(PtyConsoleTest, LogLinesForTheConsoleTerminalWaitUntilItIsRestored) {
  // Standard error on the console's terminal, as when a sysop runs the
  // door by hand.
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(pty_.slave, STDERR_FILENO);
  pc::MachineOptions options;
  options.clock = &clock_;
  Configure(options);
  pc::Boot(options);
  pc::host::RefreshConsole(true);
  pty_.Drain();
  pc::host::LogLine("Runtime error 204 at 0000:0000.");
  const std::string while_drawn = pty_.Drain();
  pc::PowerOff();
  const std::string after = pty_.Drain();
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  EXPECT_EQ(while_drawn, "");
  const std::size_t line = after.find("Runtime error 204 at 0000:0000.\r\n");
  ASSERT_NE(line, std::string::npos) << after;
  EXPECT_LT(after.find("\x1b[25H\r\n"), line);  // below the final screen
}

TEST(ConsoleSettings, TtyWithoutATerminalAndBadDevicesFail) {
  std::string error;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    EXPECT_FALSE(pc::host::StartConsole({pc::ConsoleKind::kTty, ""}, "", &error));
    EXPECT_NE(error.find("QUICKSIFT_CONSOLE=tty"), std::string::npos);
  }
  EXPECT_FALSE(pc::host::StartConsole({pc::ConsoleKind::kDevice, "/nonexistent/tty"}, "", &error));
  EXPECT_NE(error.find("/nonexistent/tty"), std::string::npos);
  EXPECT_FALSE(pc::host::StartConsole({pc::ConsoleKind::kDevice, "/dev/null"}, "", &error));
  EXPECT_NE(error.find("not a terminal"), std::string::npos);
  EXPECT_FALSE(pc::host::ConsoleAttached());
  pc::host::StopConsole();
}

}  // namespace
