#include "display/output.h"

#include <string_view>

#include "base/ascii.h"
#include "display/ansi.h"
#include "display/direct_screen.h"
#include "display/local_console.h"
#include "display/upper_str.h"
#include "door/chat_pause.h"
#include "door/door_state.h"
#include "pc/core/software_interrupts.h"
#include "pc/runtime/runtime.h"
#include "serial/tick_timer.h"
#include "serial/uart_interrupt.h"

namespace {

using ascii::kBackspace;
constexpr char kPauseCode = ascii::kCtrlA;  // in a coded text
constexpr uint16_t kDrainTicks = 100;
constexpr uint8_t kScreenColumns = 80;

// The background sequences, by digit '0'..'7'. The 0;34; in 1-7 resets bold
// and sets a blue foreground that the same code's foreground then replaces.
constexpr std::string_view kBackgroundSequences[8] = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};
// The foreground sequences, by 0..15. The bright ones switch bold on; 15 is
// a reset followed by bold, not a bold white.
constexpr std::string_view kForegroundSequences[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};

void SetCursorShape(uint8_t start_line, uint8_t end_line) {
  pc::Registers r;
  r.set_ah(0x01);
  r.set_ch(start_line);
  r.set_cl(end_line);
  pc::Intr(0x10, r);
}

uint8_t WindowTopRow() {
  return DoorState.StatusLineOn() ? 3 : 1;
}

// A character of the text by 1-based position; past the end it is -1, which
// matches nothing.
int CharAt(const Text255& text, std::size_t p) {
  return p >= 1 && p <= text.size() ? static_cast<uint8_t>(text[p - 1]) : -1;
}

void ColourCode(const Text255& text, std::size_t p) {
  if (!DoorState.AnsiCaller()) return;
  int b = CharAt(text, p + 2);
  int f = CharAt(text, p + 3);
  if (b >= '0' && b <= '7' && b != DoorState.LastBackground) {
    DoorState.LastBackground = static_cast<char>(b);
    SendRemote(kBackgroundSequences[b - '0']);
    SetBackground(static_cast<uint8_t>(b - '0'));
  }
  int n = -1;
  if (f >= '0' && f <= '9') n = f - '0';
  if (f >= 'A' && f <= 'F') n = f - 'A' + 10;
  if (n < 0) return;
  if (n >= 8) DoorState.LastBackground = DoorStateRecord::kNoBackground;
  SetForeground(static_cast<uint8_t>(n));
  SendRemote(kForegroundSequences[n]);
}

// An '@' that does not start a colour code: collect up to the next '@' or
// space (or the end), upper-cased. Leaves p on the token's last character.
void Token(const Text255& text, std::size_t& p) {
  Text255 token("@");
  do {
    ++p;
    token.push_back(UpperStr(Text255(std::string_view(text.data() + p - 1, 1)))[0]);
  } while (text[p - 1] != '@' && text[p - 1] != ' ' && p < text.size());

  std::string_view v = token.view();
  if (v.find(":A") != std::string_view::npos || v.find(":B") != std::string_view::npos) {
    std::size_t colons = 0;
    for (char c : v) colons += c == ':' ? 1 : 0;
    Text255 cut(v.substr(0, v.find(':')));
    for (std::size_t i = 0; i < colons; ++i) cut.push_back('@');
    token = cut;
  }
  if (token == "@CLS@") {
    ConsoleClear();
    SendRemote("\x1b[2J");
    DoorState.CursorX = 1;
    DoorState.CursorY = WindowTopRow();
    return;
  }
  DoorState.VisibleCount = static_cast<uint8_t>(DoorState.VisibleCount + token.size());
  WriteDirect(token);
}

}  // namespace

void SendRemote(const Text255& text) {
  if (!DoorState.LocalMode() && DoorState.Port != nullptr) {
    // Room the ring is known to have at least. Between two PutChars no
    // machine step lets the handler run, so the room shrinks by at most one
    // a byte; while some is known, asking again would find some too.
    int known_room = 0;
    for (char c : text.view()) {
      if (known_room <= 0) {
        known_room = OutputRoom(DoorState.Port);
        if (known_room == 0) DrainOutput(DoorState.Port, kDrainTicks);
      }
      if (c == kBackspace) {
        PutChar(DoorState.Port, kBackspace);
        PutChar(DoorState.Port, ' ');
        PutChar(DoorState.Port, kBackspace);
        known_room -= 3;
      } else {
        PutChar(DoorState.Port, c);
        --known_room;
      }
    }
  }
  if (DoorState.CaptureOn()) pc::CheckIo(pc::dos::Write(DoorState.CaptureFile, text.view()));
}

void WriteBoth(const Text255& text) {
  SendRemote(text);
  FeedAnsiText(text.view());
  DoorState.CursorX = ConsoleWhereX();
  DoorState.CursorY = static_cast<uint8_t>(ConsoleWhereY() + (DoorState.StatusLineOn() ? 2 : 0));
}

void WriteLine(const Text255& text) {
  WriteBoth(Text255(text).append("\r\n"));
}

void WriteLineCoded(const Text255& text) {
  WriteCoded(Text255(text).append("\r\n"));
}

void EraseChars(uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) {
    ConsoleWrite("\b \b");
    SendRemote("\b \b");
  }
  DoorState.CursorX = ConsoleWhereX();
}

namespace {

// Whether WriteCoded writes the character at p (1-based) as it stands:
// not a colour code, a token or the pause code.
bool IsPlain(const Text255& text, std::size_t p, std::size_t length) {
  const int c = CharAt(text, p);
  return !(c == '@' && p < length) && c != kPauseCode;
}

}  // namespace

void WriteCoded(const Text255& text) {
  HideCursor();
  DoorState.VisibleCount = 0;
  const std::size_t length = text.size();
  for (std::size_t p = 1; length > 0;) {
    int c = CharAt(text, p);
    if (c == '@' && p < length && (CharAt(text, p + 1) == 'X' || CharAt(text, p + 1) == 'x')) {
      ColourCode(text, p);
      p += 3;
    } else if (c == '@' && p < length) {
      Token(text, p);
    } else if (c == kPauseCode) {
      ShowCursor();
      Pause();
      HideCursor();
    } else {
      // A run of plain characters goes out as one text: the same bytes to
      // the caller and the same cells on the screen as one at a time, with
      // one call down each path instead of one a character.
      std::size_t end = p;
      while (end < length && IsPlain(text, end + 1, length)) ++end;
      WriteDirect(Text255(std::string_view(text.data() + p - 1, end - p + 1)));
      DoorState.VisibleCount = static_cast<uint8_t>(DoorState.VisibleCount + (end - p + 1));
      p = end;
    }
    if (p >= length) break;
    ++p;
  }
  PlaceCursor(DoorState.CursorX, DoorState.CursorY);
  ShowCursor();
}

namespace {

// A character WriteDirect draws in a cell of its own.
bool IsDrawn(char c) {
  return c != '\n' && c != '\r' && c != kBackspace;
}

}  // namespace

void WriteDirect(const Text255& text) {
  SendRemote(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    uint8_t& x = DoorState.CursorX;
    uint8_t& y = DoorState.CursorY;
    if (c == '\n') {
      // no local effect
    } else if (c == '\r') {
      ++y;
      x = 1;
    } else if (c == kBackspace) {
      // At the left edge there is nothing to rub out, and the column must
      // stay on the screen.
      if (x > 1) {
        --x;
        WriteAttrText(" ", y, x, ConsoleAttr());
      }
    } else {
      // The printable characters that follow on this row are drawn with it.
      const std::string_view rest = text.view().substr(i);
      std::size_t run = 1;
      if (y <= DoorState.ScreenRows) {
        while (run < rest.size() && x + run <= kScreenColumns && IsDrawn(rest[run])) ++run;
      }
      WriteAttrText(Text255(rest.substr(0, run)), y, x, ConsoleAttr());
      x = static_cast<uint8_t>(x + run);
      i += run - 1;
    }
    if (x > kScreenColumns) {
      x = 1;
      ++y;
      ConsoleNewLine();
    }
    if (y > DoorState.ScreenRows) {
      y = DoorState.ScreenRows;
      x = 1;
      ConsoleNewLine();
    }
  }
}

void HideCursor() {
  SetCursorShape(0x20, 0x00);
}

void ShowCursor() {
  SetCursorShape(6, 7);
}

void PlaceCursor(uint8_t col, uint8_t row) {
  pc::Registers r;
  r.set_ah(0x02);
  r.set_bh(0);
  r.set_dh(static_cast<uint8_t>(row - 1));
  r.set_dl(static_cast<uint8_t>(col - 1));
  pc::Intr(0x10, r);
}
