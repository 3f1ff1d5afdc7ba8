// The key names the web page sends, as the PC key words the door gets.
#include "web/web_keys.h"

#include <gtest/gtest.h>

namespace {

// Translates key names into PC key words and checks that unknown or malformed names give 0.
TEST(KeyWordForNameTest, NamesGiveThePcsKeyWords) {
  struct Case {
    const char* name;
    uint16_t word;
  };
  // The high byte is the key's scan code, the low byte its character: "a" is 1Eh with 61h, and
  // Alt-a keeps 1Eh with 00h. Characters beyond ASCII arrive as UTF-8 and give their code page 437
  // byte with scan code 0.
  const Case cases[] = {
      {"F1", 0x3B00},     {"F10", 0x4400},       {"Shift-F1", 0x5400}, {"Ctrl-F10", 0x6700},
      {"Alt-F2", 0x6900}, {"PgUp", 0x4900},      {"PgDn", 0x5100},     {"Esc", 0x011B},
      {"Enter", 0x1C0D},  {"Backspace", 0x0E08}, {"Tab", 0x0F09},      {"Space", 0x3920},
      {"Alt-h", 0x2300},  {"Alt-x", 0x2D00},     {"Alt-a", 0x1E00},    {"Alt-q", 0x1000},
      {"a", 0x1E61},      {"A", 0x1E41},         {"1", 0x0231},        {"?", 0x353F},
      {"Ctrl-x", 0x2D18}, {"Ctrl-A", 0x1E01},    {"\xC3\xA9", 0x0082}, {"\xE2\x96\x88", 0x00DB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::KeyWordForName(c.name), c.word) << c.name;
  }
}

TEST(KeyWordForNameTest, AnythingElseIsNoKey) {
  // The lone C3h is a cut-off UTF-8 sequence, and the four-byte character has no place in code
  // page 437.
  for (const char* name : {"", "F0", "F11", "F01", "Shift-", "Shift-a", "Ctrl-1", "Alt-", "PageUp",
                           "ab", "\xC3", "\xF0\x9F\x98\x80", "\x01", "Alt-F1x"}) {
    EXPECT_EQ(web::KeyWordForName(name), 0) << name;
  }
}

}  // namespace
