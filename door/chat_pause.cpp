/*
 * Runs the sysop chat and the pause prompt, both by taking single keys from GetKey. SysopChat
 * announces the chat and enters ChatLoop, which echoes keys, builds the current line and lets
 * WrapChatLine move a word down when it fills. The loop lasts while DoorState.ChatActive is set,
 * so that flag must be set before SysopChat is called.
 */
#include "door/chat_pause.h"

#include "base/ascii.h"
#include "display/output.h"
#include "display/status_line.h"
#include "display/upper_str.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/node_status.h"
#include "serial/tick_timer.h"

namespace {

using ascii::kBackspace;
using ascii::kCr;
using ascii::kCtrlX;
using ascii::kTab;
constexpr std::size_t kChatWidth = 80;

void TypistColour(const char* code) {
  if (DoorState.AnsiCaller()) WriteCoded(code);
}

// The whole line must match, in either case: "exit" ends the chat, "exit " does not.
bool IsExit(const pc::Text255& line) {
  return UpperStr(line) == "EXIT";
}

void ChatLoop() {
  // Starts true to match the @X02 SysopChat has just sent; later a colour goes out only when the
  // typing side changes.
  bool local_side = true;
  pc::Text255 chat_line;
  do {
    DoorState.LastKeyTicks = static_cast<uint32_t>(BiosTicks());
    char key = GetKey();
    if (DoorState.LastKeyLocal && !local_side) {
      TypistColour("@X02");
      local_side = true;
    } else if (!DoorState.LastKeyLocal && local_side) {
      TypistColour("@X05");
      local_side = false;
    }
    auto code = static_cast<uint8_t>(key);
    if (key == kBackspace) {
      EraseChars(1);
      if (!chat_line.empty()) chat_line.pop_back();
    } else if (key == kTab) {
      std::size_t length = chat_line.size();
      if (length < kChatWidth - 1) {
        // Pads to the next multiple of eight: length 10 gives 6 spaces, length 8 gives 8.
        std::size_t spaces = 8 * (length / 8 + 1) - length;
        for (std::size_t i = 0; i < spaces; ++i) {
          WriteBoth(" ");
          chat_line.push_back(' ');
        }
      }
    } else if (key == kCr) {
      WriteLine("");
      if (IsExit(chat_line)) {
        DoorState.ChatActive = false;
        WriteCoded("\r\n\n@X07Ending Chat.\r\n");
      }
      chat_line.clear();
    } else if (code >= 32) {
      // Appended before the wrap test, so a carried word already includes this key.
      chat_line.push_back(key);
      if (!WrapChatLine(chat_line)) {
        WriteBoth(pc::Text255(std::string_view(&key, 1)));
      } else {
        WriteBoth(pc::Text255("\r\n").append(chat_line.view()));
      }
    } else if (key == kCtrlX) {
      EraseChars(static_cast<uint8_t>(chat_line.size()));
      chat_line.clear();
    }
  } while (DoorState.ChatActive);
}

}  // namespace

void SysopChat() {
  if (!DoorState.ChatActive) {
    WriteCoded("\r\n\nEnding Chat.\r\n");
    return;
  }
  WriteCoded("\r\n\nThis is Sysop, How can I help you?\r\n");
  DoorState.Drop.Set(Drop::ChatEntered, true);
  DoorState.Drop.Set(Drop::PagedSysop, false);
  if (!DoorState.Drop.Get(Drop::UserName).empty() && DoorState.StatusLineOn())
    DrawStatusLine(StatusLinePart::kWhole);
  TypistColour("@X02");
  ReportChat(true);
  ChatLoop();
  ReportChat(false);
}

bool WrapChatLine(pc::Text255& line) {
  std::size_t length = line.size();
  if (length < kChatWidth) return false;
  std::size_t last_space = line.view().rfind(' ');
  // No word to carry: the line restarts empty, and false lets the loop echo the key as usual.
  if (line.back() == ' ' || last_space == std::string_view::npos) {
    line.clear();
    return false;
  }
  // 1-based position of the last space; the character just typed is at
  // `length` and has not been shown yet.
  std::size_t p = last_space + 1;
  // With the last space 75th of 80, five erasures remove it and the four characters shown after
  // it; five carry over.
  for (std::size_t i = p; i < length; ++i) WriteBoth("\b \b");
  line.assign(line.view().substr(p));
  return true;
}

void Pause() {
  ReportPause(true);
  // Cleared first, so an earlier interruption cannot end this pause at once.
  DoorState.SysopInterrupted = false;
  WriteCoded("@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ");
  char key = 0;
  do {
    key = GetKey();
  } while (key != kCr && key != ' ' && !DoorState.SysopInterrupted);
  EraseChars(DoorState.VisibleCount);
  ReportPause(false);
}
