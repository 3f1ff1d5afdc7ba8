#include "pc/host/console/renderer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "pc/host/cp437.h"

namespace pc::host {
namespace {

// PC colour numbers (blue = 1, green = 2, red = 4) in the ANSI order
// (red = 1, green = 2, blue = 4).
constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(int value, std::string& out) {
  char text[12];
  const int length = std::snprintf(text, sizeof text, "%d", value);
  out.append(text, static_cast<std::size_t>(length));
}

// Bytes a CSI sequence with one number parameter takes ("ESC [ n X").
int CsiLength(int parameter) {
  int digits = 1;
  while (parameter >= 10) {
    parameter /= 10;
    ++digits;
  }
  return 3 + digits;
}

int Utf8Length(uint8_t character) {
  const char32_t code_point = Cp437ToUnicode(character);
  return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : 3;
}

// How the PC shows a cursor shape: a shape starting in the upper half of the
// character cell fills it (block), one starting lower is an underline.
// Bit 5 of the start line hides the cursor, and (as on a VGA) so does a start
// line below the end line.
bool CursorHidden(const ScreenCursor& cursor) {
  return cursor.hidden() || (cursor.start_line & 0x1F) > (cursor.end_line & 0x1F);
}
int CursorStyle(const ScreenCursor& cursor) {
  const bool block = (cursor.start_line & 0x1F) * 2 <= (cursor.end_line & 0x1F);
  return block ? 1 : 3;  // DECSCUSR: blinking block, blinking underline
}

}  // namespace

void Renderer::Invalidate() {
  shadow_rows_ = 0;
  notice_rows_ = 0;
  terminal_attribute_ = kUnknown;
  cursor_row_ = kUnknown;
  cursor_column_ = kUnknown;
  cursor_visible_ = kUnknown;
  cursor_style_ = kUnknown;
}

void Renderer::SetAttribute(uint8_t attribute, std::string& out) {
  if (terminal_attribute_ == attribute) return;
  // Always a full set from a reset: the terminal's own default colours are
  // not the PC's, and a reset clears any bold or blink left from before.
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  out += "\x1b[0;";
  AppendNumber((foreground < 8 ? 30 : 90) + kAnsiColour[foreground & 7], out);
  out += ';';
  AppendNumber(40 + kAnsiColour[background], out);
  if (attribute & 0x80) out += ";5";
  out += 'm';
  terminal_attribute_ = attribute;
}

void Renderer::MoveTo(int row, int column, std::span<const uint8_t> video, std::string& out) {
  if (row == cursor_row_ && column == cursor_column_) return;
  if (row == cursor_row_ && cursor_column_ != kUnknown) {
    if (column == 0) {
      out += '\r';
    } else if (column > cursor_column_) {
      // Forward on the same line: rewriting the cells in between is shorter
      // than a movement when they are few and already in the current colours.
      const int gap = column - cursor_column_;
      int rewrite_bytes = 0;
      for (int c = cursor_column_; c < column && rewrite_bytes >= 0; ++c) {
        const std::size_t at = static_cast<std::size_t>(row * kScreenColumns + c) * 2;
        if (video[at + 1] != terminal_attribute_) {
          rewrite_bytes = -1;
        } else {
          rewrite_bytes += Utf8Length(video[at]);
        }
      }
      const int move_bytes = gap == 1 ? 3 : CsiLength(gap);
      if (rewrite_bytes >= 0 && rewrite_bytes <= move_bytes) {
        for (int c = cursor_column_; c < column; ++c) {
          AppendCp437AsUtf8(video[static_cast<std::size_t>(row * kScreenColumns + c) * 2], out);
        }
      } else {
        out += "\x1b[";
        if (gap != 1) AppendNumber(gap, out);
        out += 'C';
      }
    } else {
      out += "\x1b[";
      AppendNumber(column + 1, out);
      out += 'G';
    }
  } else {
    // Rows are the frame's; the terminal shows them from top_row_ on.
    const int terminal_row = row - top_row_;
    out += "\x1b[";
    if (terminal_row != 0 || column != 0) {
      AppendNumber(terminal_row + 1, out);
      if (column != 0) {
        out += ';';
        AppendNumber(column + 1, out);
      }
    }
    out += 'H';
  }
  cursor_row_ = row;
  cursor_column_ = column;
}

void Renderer::DrawCell(int row, int column, uint8_t character, uint8_t attribute,
                        std::string& out) {
  SetAttribute(attribute, out);
  AppendCp437AsUtf8(character, out);
  shadow_[static_cast<std::size_t>(row * kScreenColumns + column)] =
      static_cast<uint16_t>(character | attribute << 8);
  // After the last column terminals differ (xterm stays on it, others step
  // past it): the next movement is absolute.
  cursor_column_ = column + 1 < kScreenColumns ? column + 1 : kUnknown;
  if (cursor_column_ == kUnknown) cursor_row_ = kUnknown;
}

void Renderer::PlaceCursor(int rows, const ScreenCursor& cursor, std::span<const uint8_t> video,
                           std::string& out) {
  const bool on_screen =
      cursor.row >= top_row_ && cursor.row < top_row_ + rows && cursor.column < kScreenColumns;
  const int visible = on_screen && !CursorHidden(cursor) ? 1 : 0;
  if (visible) {
    MoveTo(cursor.row, cursor.column, video, out);
    if (options_.cursor_shape) {
      const int style = CursorStyle(cursor);
      if (style != cursor_style_) {
        out += "\x1b[";
        AppendNumber(style, out);
        out += " q";
        cursor_style_ = style;
      }
    }
  }
  if (visible != cursor_visible_) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_visible_ = visible;
  }
}

void Renderer::SetTerminalSize(int rows, int columns) {
  if (rows == terminal_rows_ && columns == terminal_columns_) return;
  terminal_rows_ = rows;
  terminal_columns_ = columns;
  top_row_ = 0;
  Invalidate();
}

std::string Renderer::TooSmallNotice(int screen_rows, int rows, int columns) {
  return "terminal too small: need " + std::to_string(kScreenColumns) + "x" +
         std::to_string(screen_rows) + ", have " + std::to_string(columns) + "x" +
         std::to_string(rows);
}

void Renderer::Render(std::span<const uint8_t> video, int rows, const ScreenCursor& cursor,
                      std::string& out) {
  if (rows <= 0 || video.size() < static_cast<std::size_t>(rows * kScreenColumns * 2)) return;
  const bool size_known = terminal_rows_ > 0 && terminal_columns_ > 0;
  const bool window = size_known && options_.follow_cursor && terminal_rows_ < rows &&
                      terminal_columns_ >= kScreenColumns;
  if (size_known && !window && (terminal_rows_ < rows || terminal_columns_ < kScreenColumns)) {
    if (notice_rows_ == rows) return;  // already shown for this screen
    std::string notice = TooSmallNotice(rows, terminal_rows_, terminal_columns_);
    if (notice.size() > static_cast<std::size_t>(terminal_columns_)) {
      notice.resize(static_cast<std::size_t>(terminal_columns_));
    }
    out += "\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
    out += notice;
    Invalidate();
    notice_rows_ = rows;
    return;
  }
  notice_rows_ = 0;
  // The rows the terminal shows: all of them, or the window that keeps the
  // cursor's row in sight, moved no further than that needs.
  const int shown = window ? terminal_rows_ : rows;
  int top = window ? top_row_ : 0;
  if (window) {
    const int cursor_row = std::min<int>(cursor.row, rows - 1);
    if (cursor_row < top) top = cursor_row;
    if (cursor_row >= top + shown) top = cursor_row - shown + 1;
    top = std::clamp(top, 0, rows - shown);
  }
  const bool full = shadow_rows_ != rows || top != top_row_;
  top_row_ = top;
  if (full) {
    // Line wrap off: a glyph in the last column of the last row must not
    // scroll the terminal, and a narrower terminal must not fold lines.
    out += "\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
    shadow_.assign(static_cast<std::size_t>(rows * kScreenColumns), 0);
    shadow_rows_ = rows;
    terminal_attribute_ = kUnknown;
    cursor_row_ = top_row_;  // the terminal's home is the window's first row
    cursor_column_ = 0;
  }
  for (int row = top_row_; row < top_row_ + shown; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const std::size_t cell = static_cast<std::size_t>(row * kScreenColumns + column);
      const uint8_t character = video[cell * 2];
      const uint8_t attribute = video[cell * 2 + 1];
      if (!full && shadow_[cell] == (character | attribute << 8)) continue;
      MoveTo(row, column, video, out);
      DrawCell(row, column, character, attribute, out);
    }
  }
  PlaceCursor(shown, cursor, video, out);
}

void Renderer::Finish(std::string& out) {
  if (notice_rows_ > 0) {
    out += "\x1b[0m\x1b[?7h\x1b[?25h\r\n";
    Invalidate();
    return;
  }
  if (shadow_rows_ == 0) return;
  out += "\x1b[0m";
  if (cursor_style_ != kUnknown) out += "\x1b[0 q";
  out += "\x1b[?7h\x1b[?25h\x1b[";
  const bool window = options_.follow_cursor && terminal_rows_ > 0 && terminal_rows_ < shadow_rows_;
  AppendNumber(window ? terminal_rows_ : shadow_rows_, out);
  out += "H\r\n";
  Invalidate();
}

}  // namespace pc::host
