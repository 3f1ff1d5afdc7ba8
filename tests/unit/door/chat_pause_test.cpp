// The sysop chat and the pause prompt.
#include "door/chat_pause.h"

#include <gtest/gtest.h>

#include <string>

#include "display/local_console.h"
#include "display/output.h"
#include "door/door_board_fixture.h"
#include "door/door_state.h"
#include "door/input.h"
#include "pc/bios/bios_keyboard.h"

namespace {

using qs_test::LocalDoorTest;

// Queues keys for a local door, runs ReadLine or Pause inside the emulated machine until it
// returns, and then examines the screen and DoorState. All keys must be queued before the run,
// because nothing can be typed while it lasts. F1 during a line input opens the chat, and the end
// of the chat also ends that input, which is why most chat tests run ReadTen. This variable
// carries the line out of the run, since the function given to RunUntilHalt returns nothing.
pc::Text255 g_line;
void ReadTen() {
  g_line = ReadLine(10);
}
void RunPause() {
  Pause();
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

TEST_F(LocalDoorTest, F1StartsAChatThatExitInAnyCaseEnds) {
  StartDoor(R"("paged_sysop": 1)");
  Keys("ab");
  ExtendedKey(0x3B);
  Keys("hi there\r");
  Keys(" exit\r");  // not alone on its line
  Keys("eXiT\r");
  Keys("zz\r");  // after the chat, the line input is already over
  pc::RunUntilHalt(ReadTen);
  // The two letters typed before F1 are returned without an Enter, and none of the chat text gets
  // into the line.
  EXPECT_EQ(g_line, "ab");
  std::string screen = Screen();
  EXPECT_NE(screen.find("This is Sysop, How can I help you?"), std::string::npos);
  EXPECT_NE(screen.find("hi there"), std::string::npos);
  // The line " exit" has a leading space and must not end the chat; "eXiT" does, and the closing
  // message appears once.
  EXPECT_EQ(Count(screen, "Ending Chat."), 1);
  EXPECT_FALSE(DoorState.ChatActive);
  EXPECT_TRUE(DoorState.Drop.Get(Drop::ChatEntered));
  EXPECT_FALSE(DoorState.Drop.Get(Drop::PagedSysop));
  // The name stops blinking.
  EXPECT_EQ(pc::ReadByte({0xB800, 1}) & 0x80, 0);
}

TEST_F(LocalDoorTest, EscapeOrF1EndsTheChat) {
  // 0x011B is Escape, with character 0x1B in the low byte. 0x3B00 is F1, which has no character
  // and is known by its scan code alone.
  for (uint16_t end_key : {uint16_t{0x011B}, uint16_t{0x3B00}}) {
    SCOPED_TRACE(end_key);
    StartDoor();
    ExtendedKey(0x3B);
    Keys("x");
    pc::bios::PushKey(end_key);
    pc::RunUntilHalt(ReadTen);
    EXPECT_FALSE(DoorState.ChatActive);
    EXPECT_EQ(Count(Screen(), "Ending Chat."), 1);
  }
}

TEST_F(LocalDoorTest, ChatWrapsAWordThatRunsPastColumnEighty) {
  StartDoor(R"("status_line_on": 0)");
  ConsoleClear();
  ExtendedKey(0x3B);
  std::string first(70, 'a');
  // The 70 letters and the space fill 71 columns, and the 11 letters of the word would end at
  // column 82. The part already typed has to be erased from the first row, hence the ten blanks
  // expected there.
  Keys(first + " overflowing");  // "overflowing" crosses column 80
  Keys("\rexit\r");
  pc::RunUntilHalt(ReadTen);
  std::string screen = Screen();
  // The word moved whole to the next row.
  EXPECT_NE(screen.find(first + std::string(10, ' ') + "\noverflowing"), std::string::npos);
}

TEST_F(LocalDoorTest, WrapChatLineRules) {
  StartDoor();
  const std::string a79(79, 'a');
  const std::string a80(80, 'a');
  const std::string a74(74, 'a');
  pc::Text255 short_line(a79);
  // Below 80 characters the line is left as it is.
  EXPECT_FALSE(WrapChatLine(short_line));
  EXPECT_EQ(short_line.size(), 79u);

  pc::Text255 no_space(a80);
  // False with an emptied line means that the row is full and there is no word to carry over. A
  // space in the last column gives the same result.
  EXPECT_FALSE(WrapChatLine(no_space));
  EXPECT_TRUE(no_space.empty());

  pc::Text255 space_last(a79);
  space_last.push_back(' ');
  EXPECT_FALSE(WrapChatLine(space_last));
  EXPECT_TRUE(space_last.empty());

  pc::Text255 word(a74);
  word.append(" words");
  // 74 letters and " words" make exactly 80. The text after the last space stays in the variable
  // as the start of the new line, and true reports that a word was moved.
  EXPECT_TRUE(WrapChatLine(word));
  EXPECT_EQ(word, "words");
}

TEST_F(LocalDoorTest, TabsFillToTheNextMultipleOfEight) {
  StartDoor(R"("status_line_on": 0)");
  struct Case {
    std::size_t length;  // typed before the tab
    int column;          // where the next character lands
    bool next_row;
  };
  // From 8 or 13 characters the tab fills up to 16, so the next one lands in column 17. From 72 it
  // fills to 80 and the line wraps. At 79 there is no room to fill, and the bar takes column 80.
  for (const Case& c :
       {Case{8, 17, false}, Case{13, 17, false}, Case{79, 80, false}, Case{72, 1, true}}) {
    SCOPED_TRACE(c.length);
    ConsoleClear();
    ExtendedKey(0x3B);
    Keys(std::string(c.length, 'x') + "\t|");
    ExtendedKey(0x3B);  // ends the chat, and with it the line input
    pc::RunUntilHalt(ReadTen);
    int row = 0;
    int column = 0;
    for (int y = 1; y <= 25 && row == 0; ++y) {
      std::string text = ScreenText(1, y, 80);
      if (auto at = text.find('|'); at != std::string::npos) {
        row = y;
        column = static_cast<int>(at) + 1;
      }
    }
    ASSERT_NE(row, 0);
    EXPECT_EQ(column, c.column);
    // Row 1 begins with an 'x' in each case, so a bar on a row that begins otherwise has wrapped.
    bool on_row_of_xs = ScreenText(1, row, 1) == "x";
    EXPECT_EQ(on_row_of_xs, !c.next_row);
  }
}

TEST_F(LocalDoorTest, PauseWaitsForEnterOrSpaceAndErasesItself) {
  StartDoor(R"("status_line_on": 0)");
  ConsoleClear();
  Keys("xq ");
  EXPECT_EQ(pc::RunUntilHalt(RunPause), -1);
  EXPECT_EQ(Screen().find("Pause"), std::string::npos);
  EXPECT_EQ(ConsoleWhereX(), 1);
  // The prompt is gone from the screen, but the count still holds its 27 characters, the number
  // that was erased.
  EXPECT_EQ(DoorState.VisibleCount, 27);
  EXPECT_FALSE(pc::bios::KeyWaiting());  // the x and q were read and ignored
}

TEST_F(LocalDoorTest, AMacroEndsThePauseAndItsLengthIsWhatIsErased) {
  StartDoor(R"("status_line_on": 0)", R"("sysop_macros": ["Wait"])");
  ConsoleClear();
  ExtendedKey(0x54);
  EXPECT_EQ(pc::RunUntilHalt(RunPause), -1);
  // The macro's text is a write of its own and replaces the prompt's count of 27 with 4, so the
  // erase goes back over just four characters.
  EXPECT_EQ(DoorState.VisibleCount, 4);
  std::string first_row = ScreenText(1, 1, 80);
  // "Wait" was erased, the 27-character prompt before it stays.
  EXPECT_EQ(first_row.substr(0, 27), "(Pause)...Space to Resume: ");
  EXPECT_EQ(first_row.substr(27, 4), "    ");
}

}  // namespace
