// Draws frames of PC text video memory on an xterm-style terminal.
//
// A frame is 80 x rows cells as video memory holds them: the character byte,
// then the attribute byte (bits 0-3 foreground 0-15, bits 4-6 background 0-7,
// bit 7 blink), plus the hardware cursor. The renderer keeps a shadow of what
// the terminal shows and emits only what changed since the last frame: glyphs
// as UTF-8 (code page 437), colours as SGR 30-37/90-97 and 40-47 with 5 for
// blink, the cursor with CUP and DECTCEM (and DECSCUSR for its shape). It
// never touches a file descriptor: the caller writes the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc/host/screen_view.h"

namespace pc::host {

struct RendererOptions {
  // Set the cursor shape (block or underline) with DECSCUSR. Off for
  // terminals that show the sequence instead of obeying it (the Linux console).
  bool cursor_shape = true;
  // A terminal with fewer rows than the screen (but 80 columns) shows as
  // many rows as it has, the cursor's row always among them, instead of the
  // too-small notice.
  bool follow_cursor = false;
};

class Renderer {
 public:
  Renderer() = default;
  explicit Renderer(const RendererOptions& options) : options_(options) {}

  // Appends to out the bytes that bring the terminal from the previous frame
  // to this one. video holds rows * 80 character/attribute pairs. The first
  // frame (and the first after Invalidate or a change of rows) clears the
  // terminal and draws every cell.
  void Render(std::span<const uint8_t> video, int rows, const ScreenCursor& cursor,
              std::string& out);

  // Forget what the terminal shows: the next frame is drawn in full.
  void Invalidate();

  // Appends what hands the terminal back to a shell: attributes reset, the
  // cursor shown in the terminal's own shape, line wrap on again, and the
  // cursor at the start of the line below the drawn screen, so the final
  // screen stays readable above it. Nothing when no frame was drawn. The
  // renderer is invalidated afterwards.
  void Finish(std::string& out);

  // The terminal's size, when known (0: unknown, the screen is drawn
  // regardless). A terminal smaller than the screen (80 columns by the
  // frame's rows) is shown one line, TooSmallNotice, in place of a garbled
  // screen, unless it has 80 columns and follow_cursor is set: then it
  // shows a window of the screen's rows that moves only as far as it must
  // to keep the cursor's row in sight. A larger one shows the screen at
  // its top-left, the rest left blank. A new size draws the next frame in
  // full.
  void SetTerminalSize(int rows, int columns);
  static std::string TooSmallNotice(int screen_rows, int rows, int columns);

  bool has_drawn() const { return shadow_rows_ > 0 || notice_rows_ > 0; }

 private:
  static constexpr int kUnknown = -1;

  void MoveTo(int row, int column, std::span<const uint8_t> video, std::string& out);
  void SetAttribute(uint8_t attribute, std::string& out);
  void DrawCell(int row, int column, uint8_t character, uint8_t attribute, std::string& out);
  void PlaceCursor(int rows, const ScreenCursor& cursor, std::span<const uint8_t> video,
                   std::string& out);

  RendererOptions options_;
  // What the terminal shows: character | attribute << 8 per cell.
  std::vector<uint16_t> shadow_;
  int shadow_rows_ = 0;       // 0: nothing known, draw in full
  int terminal_rows_ = 0;     // 0: unknown
  int terminal_columns_ = 0;  // 0: unknown
  int notice_rows_ = 0;       // the frame rows the too-small notice was shown for, 0: none
  int top_row_ = 0;           // the first frame row the terminal shows (follow_cursor)
  // Terminal state as far as we know it; kUnknown forces the next use to set it.
  int terminal_attribute_ = kUnknown;
  int cursor_row_ = kUnknown;
  int cursor_column_ = kUnknown;
  int cursor_visible_ = kUnknown;  // 0 hidden, 1 shown
  int cursor_style_ = kUnknown;    // DECSCUSR value last sent
};

}  // namespace pc::host
