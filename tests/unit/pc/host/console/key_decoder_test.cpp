// The key decoder: terminal bytes to BIOS key words.
//
// The tmux rows are what tmux 3.3a writes into a pane for `send-keys` with
// those key names (captured with default-terminal screen, tmux-256color and
// xterm alike; only the cursor keys change, with application cursor mode).
// The xterm, Linux console and rxvt rows are the sequences of those
// terminals' terminfo entries.
#include "pc/host/console/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/bios/bios_keyboard.h"
#include "pc/core/software_interrupts.h"
#include "pc/machine_fixture.h"

namespace {

using pc::host::kLoneEscapeNanos;

// Feeds terminal byte strings to the key decoder and compares the 16-bit key words that come out
// with expected lists. Collect is registered as the sink and has no context argument, so the keys
// land in a static vector that the tests share and must clear before each comparison. Time is an
// argument rather than a real clock, so waits are tested to the nanosecond without sleeping. The
// last fixture leaves the sink out and reads the keys back through the BIOS keyboard interrupt
// instead.
std::vector<uint16_t>& Collected() {
  static std::vector<uint16_t> keys;
  return keys;
}
void Collect(uint16_t key) {
  Collected().push_back(key);
}

// Starts each test with an empty list, no terminfo entry and UTF-8 off. A test that needs other
// settings calls StartKeyDecoder again.
class KeyDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Collected().clear();
    pc::host::SetKeySink(Collect);
    pc::host::StartKeyDecoder(nullptr, false);
  }
  // Without a sink, keys go to the BIOS keyboard, which KeyDecoderToBiosTest relies on. Clearing
  // it here keeps Collect from outliving the tests that use it.
  void TearDown() override {
    pc::host::ResetKeyDecoder();
    pc::host::SetKeySink(nullptr);
  }
  // The size is passed along, so a NUL inside the string is a byte like the others (the Ctrl-@ key
  // in the tables).
  static void Feed(const std::string& bytes, uint64_t now_nanos) {
    pc::host::FeedKeyBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now_nanos);
  }
  // Feeds the bytes at once, then one byte per read, and expects the same
  // keys both ways, waits included.
  static void ExpectKeys(const std::string& bytes, const std::vector<uint16_t>& expected) {
    Collected().clear();
    Feed(bytes, 0);
    // Ends the wait exactly at its deadline, which forces out whatever is still held, such as a
    // final ESC or half of a UTF-8 character.
    pc::host::KeyDecoderTick(kLoneEscapeNanos);
    EXPECT_EQ(Collected(), expected) << "fed at once";

    Collected().clear();
    // Begins later than the tick above, so the clock does not run backwards between the two
    // passes.
    uint64_t now = 10 * kLoneEscapeNanos;
    // The 1 ms step must stay shorter than kLoneEscapeNanos, or sequences would be split by the
    // wait. The overlong case has 104 bytes and so takes over 100 ms, more than the wait's 50 ms
    // cap; it stays one sequence because the wait restarts at each byte.
    for (char c : bytes) Feed(std::string(1, c), now += 1'000'000);
    pc::host::KeyDecoderTick(now + kLoneEscapeNanos);
    EXPECT_EQ(Collected(), expected) << "fed a byte at a time";
  }
};

struct SequenceCase {
  const char* term;  // nullptr: no terminfo entry, the built-in table alone
  const char* what;
  // A std::string, not a char pointer, because the control key row contains a NUL and gives its
  // length of 4 explicitly.
  std::string bytes;
  // Scan code in the high byte, character in the low byte: 0x1E61 is the A key typing 'a' (61h),
  // 0x1E00 the same key with Alt, and 0x00E1 a character with no scan code.
  std::vector<uint16_t> keys;
};

// Some literals are split after \x1b because a hex escape swallows the hex digits that follow it:
// "\x1ba" would be one escape, not ESC and 'a'. The term matters to the result: CSI 23~ is
// Shift-F1 (0x5400) for linux but F11 (0x8500) without an entry.
const std::vector<SequenceCase>& SequenceCases() {
  // In the xterm style sequences the second parameter is the modifier: 2 is Shift, 3 Alt and 5
  // Ctrl. So ESC [1;2P, [1;3P and [1;5P are F1 as 0x5400, 0x6800 and 0x5E00.
  static const std::vector<SequenceCase> cases = {
      // tmux send-keys, as captured.
      {"tmux-256color", "tmux F1", "\x1bOP", {0x3B00}},
      {"tmux-256color", "tmux S-F1", "\x1b[1;2P", {0x5400}},
      {"tmux-256color", "tmux C-F1", "\x1b[1;5P", {0x5E00}},
      {"tmux-256color", "tmux M-F1", "\x1b[1;3P", {0x6800}},
      {"tmux-256color",
       "tmux M-a",
       "\x1b"
       "a",
       {0x1E00}},
      {"tmux-256color", "tmux M-x", "\x1bx", {0x2D00}},
      {"tmux-256color",
       "tmux M-1",
       "\x1b"
       "1",
       {0x7800}},
      {"tmux-256color", "tmux PPage", "\x1b[5~", {0x4900}},
      {"tmux-256color", "tmux NPage", "\x1b[6~", {0x5100}},
      {"tmux-256color", "tmux C-PPage", "\x1b[5;5~", {0x8400}},
      {"tmux-256color",
       "tmux Up Down Left Right",
       "\x1b[A\x1b[B\x1b[D\x1b[C",
       {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"tmux-256color", "tmux Up in application cursor mode", "\x1bOA", {0x4800}},
      {"tmux-256color",
       "tmux C-Up S-Up M-Up",
       "\x1b[1;5A\x1b[1;2A\x1b[1;3A",
       {0x8D00, 0x4800, 0x9800}},
      {"tmux-256color", "tmux Home End", "\x1b[1~\x1b[4~", {0x4700, 0x4F00}},
      {"tmux-256color", "tmux IC DC", "\x1b[2~\x1b[3~", {0x5200, 0x5300}},
      {"tmux-256color",
       "tmux F2 F5 F10 F12",
       "\x1bOQ\x1b[15~\x1b[21~\x1b[24~",
       {0x3C00, 0x3F00, 0x4400, 0x8600}},
      {"tmux-256color", "tmux S-F10 C-F10", "\x1b[21;2~\x1b[21;5~", {0x5D00, 0x6700}},
      {"tmux-256color", "tmux BSpace Tab Enter", "\x7f\t\r", {0x0E08, 0x0F09, 0x1C0D}},
      {"screen",
       "screen F1 S-F1 C-F1 M-a",
       "\x1bOP\x1b[1;2P\x1b[1;5P\x1b"
       "a",
       {0x3B00, 0x5400, 0x5E00, 0x1E00}},
      {"screen",
       "screen PPage NPage Home End",
       "\x1b[5~\x1b[6~\x1b[1~\x1b[4~",
       {0x4900, 0x5100, 0x4700, 0x4F00}},
      // xterm.
      {"xterm", "xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
      {"xterm",
       "xterm F6-F9",
       "\x1b[17~\x1b[18~\x1b[19~\x1b[20~",
       {0x4000, 0x4100, 0x4200, 0x4300}},
      {"xterm",
       "xterm Ctrl-F5 Alt-F10 Shift-F4",
       "\x1b[15;5~\x1b[21;3~\x1b[1;2S",
       {0x6200, 0x7100, 0x5700}},
      {"xterm",
       "xterm Home End (both modes)",
       "\x1bOH\x1bOF\x1b[H\x1b[F",
       {0x4700, 0x4F00, 0x4700, 0x4F00}},
      {"xterm",
       "xterm Ctrl-Left Alt-PgDn Ctrl-End",
       "\x1b[1;5D\x1b[6;3~\x1b[1;5F",
       {0x7300, 0xA100, 0x7500}},
      {"xterm", "xterm Shift-Tab", "\x1b[Z", {0x0F00}},
      {nullptr, "old xterm modifier in SS3", "\x1bO5P", {0x5E00}},
      // The Linux console.
      {"linux",
       "linux F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
      {"linux",
       "linux Shift-F1 Shift-F3 Shift-F10 (its F11 F13 F20)",
       "\x1b[23~\x1b[25~\x1b[34~",
       {0x5400, 0x5600, 0x5D00}},
      {"linux", "linux Home End Del", "\x1b[1~\x1b[4~\x1b[3~", {0x4700, 0x4F00, 0x5300}},
      {nullptr, "without terminfo CSI 23~ is F11", "\x1b[23~", {0x8500}},
      // rxvt.
      {"rxvt", "rxvt F1 Home End", "\x1b[11~\x1b[7~\x1b[8~", {0x3B00, 0x4700, 0x4F00}},
      {"rxvt", "rxvt Ctrl-F1 Shift-F3", "\x1b[11^\x1b[25~", {0x5E00, 0x5600}},
      {"rxvt", "rxvt Alt-F1 (ESC and F1)", "\x1b\x1b[11~", {0x6800}},
      // Ordinary bytes.
      {nullptr, "letters digits space", "aA1 z", {0x1E61, 0x1E41, 0x0231, 0x3920, 0x2C7A}},
      {nullptr,
       "punctuation",
       "-=[];'`\\,./!~",
       {0x0C2D, 0x0D3D, 0x1A5B, 0x1B5D, 0x273B, 0x2827, 0x2960, 0x2B5C, 0x332C, 0x342E, 0x352F,
        0x0221, 0x297E}},
      {nullptr, "control keys", std::string("\x01\x1a\x00\n", 4), {0x1E01, 0x2C1A, 0x0300, 0x1C0A}},
      {nullptr, "Backspace as DEL and as BS", "\x7f\x08", {0x0E08, 0x0E08}},
      {nullptr,
       "8-bit bytes are CP437 characters, not meta",
       "\xe1\x82\xff",
       {0x00E1, 0x0082, 0x00FF}},
      // Alt with ESC.
      {nullptr, "Alt-Q Alt-M Alt-shifted letter", "\x1bq\x1bm\x1bH", {0x1000, 0x3200, 0x2300}},
      {nullptr,
       "Alt-0 Alt-9 Alt-minus Alt-equals",
       "\x1b"
       "0\x1b"
       "9\x1b-\x1b=",
       {0x8100, 0x8000, 0x8200, 0x8300}},
      {nullptr, "Alt-Backspace Alt-Enter", "\x1b\x7f\x1b\r", {0x0E00, 0x1C00}},
      {nullptr, "ESC and a control character is ESC, then it", "\x1b\x01", {0x011B, 0x1E01}},
      {nullptr, "ESC ESC is two ESCs", "\x1b\x1b", {0x011B, 0x011B}},
      {nullptr, "ESC and an 8-bit byte", "\x1b\xe1", {0x011B, 0x00E1}},
      // Unknown and broken sequences.
      {nullptr,
       "unknown sequences are dropped whole",
       "\x1b[99~x\x1b[?1;2cy\x1bOzw",
       {0x2D78, 0x1579, 0x1177}},
      {nullptr, "a cursor position report is no key (F3)", "\x1b[12;40Rx", {0x2D78}},
      {nullptr, "a sequence cut off by a control byte", "\x1b[1;\r", {0x1C0D}},
      {nullptr,
       "a sequence far too long is dropped to its final byte",
       "\x1b[" + std::string(100, '1') + "Az",
       {0x2C7A}},
  };
  return cases;
}

TEST_F(KeyDecoderTest, DecodesWhatTerminalsSendWholeAndSplit) {
  for (const SequenceCase& c : SequenceCases()) {
    SCOPED_TRACE(std::string(c.what) + " (TERM=" + (c.term ? c.term : "none") + ")");
    // Restarting for each row loads that terminal's entry and keeps the previous row's table out
    // of this one.
    const bool entry_found = pc::host::StartKeyDecoder(c.term, false);
    // A missing entry fails the row but does not end the loop, so one run reports them all. The
    // machine running the test needs entries for tmux-256color, screen, xterm, linux and rxvt.
    if (c.term != nullptr && !entry_found) {
      ADD_FAILURE() << "no terminfo entry for " << c.term;
      continue;
    }
    ExpectKeys(c.bytes, c.keys);
  }
}

TEST_F(KeyDecoderTest, LoneEscapeIsEscapeOnceItsWaitHasPassed) {
  Feed("\x1b", 1000);
  EXPECT_TRUE(Collected().empty());
  // While bytes are held, the tick returns the time at which it must be called again; with nothing
  // held it returns 0. One nanosecond early, the ESC is still held.
  EXPECT_EQ(pc::host::KeyDecoderTick(1000 + kLoneEscapeNanos - 1), 1000 + kLoneEscapeNanos);
  EXPECT_TRUE(Collected().empty());
  EXPECT_EQ(pc::host::KeyDecoderTick(1000 + kLoneEscapeNanos), 0u);
  EXPECT_EQ(Collected(), std::vector<uint16_t>{0x011B});
  // A later tick must not deliver the same ESC again.
  EXPECT_EQ(pc::host::KeyDecoderTick(1000 + 2 * kLoneEscapeNanos), 0u);
  EXPECT_EQ(Collected().size(), 1u);
  // Caps at compile time how long a press of Esc can be held back: 50 ms.
  static_assert(kLoneEscapeNanos <= 50'000'000);
}

TEST_F(KeyDecoderTest, EscapeThenALetterIsAltOnlyWithinTheWait) {
  Feed("\x1b", 0);
  // The last nanosecond inside the wait still joins the two bytes into Alt-H.
  Feed("h", kLoneEscapeNanos - 1);
  EXPECT_EQ(Collected(), std::vector<uint16_t>{0x2300});

  // No tick came between them: the wait had passed when the letter came.
  Collected().clear();
  Feed("\x1b", 0);
  Feed("h", kLoneEscapeNanos + 5);
  // Feeding has to check the deadline itself before it takes the new byte: ESC comes out first,
  // then a plain 'h' (68h) instead of Alt-H, 0x2300.
  EXPECT_EQ(Collected(), (std::vector<uint16_t>{0x011B, 0x2368}));
}

TEST_F(KeyDecoderTest, IncompleteSequencesThatTimeOut) {
  // ESC [ and ESC O alone are Alt-[ and Alt-O, as tmux sends M-[ and M-O.
  Feed("\x1b[", 0);
  pc::host::KeyDecoderTick(kLoneEscapeNanos);
  Feed("\x1bO", 2 * kLoneEscapeNanos);
  pc::host::KeyDecoderTick(3 * kLoneEscapeNanos);
  EXPECT_EQ(Collected(), (std::vector<uint16_t>{0x1A00, 0x1800}));

  // A longer one lost its end; its bytes are not typed text.
  Collected().clear();
  Feed("\x1b[1;", 4 * kLoneEscapeNanos);
  // A nonzero result shows that the unfinished sequence is still held.
  EXPECT_NE(pc::host::KeyDecoderTick(4 * kLoneEscapeNanos + 1), 0u);
  pc::host::KeyDecoderTick(5 * kLoneEscapeNanos);
  // In time, these bytes would have completed ESC [1;5P, Ctrl-F1. After the timeout they are the
  // ordinary keys '5' and 'P'.
  Feed("5P", 6 * kLoneEscapeNanos);
  EXPECT_EQ(Collected(), (std::vector<uint16_t>{0x0635, 0x1950}));
}

TEST_F(KeyDecoderTest, TheWaitCountsFromTheLastByte) {
  // A sequence whose bytes trickle in stays one key.
  Feed("\x1b", 0);
  Feed("[", kLoneEscapeNanos - 1);
  // Each gap is one nanosecond short of the wait, yet the whole sequence takes nearly three waits.
  // A deadline fixed at the ESC would have broken it here.
  Feed("1", 2 * kLoneEscapeNanos - 2);
  EXPECT_TRUE(Collected().empty());
  Feed(";5P", 3 * kLoneEscapeNanos - 3);
  EXPECT_EQ(Collected(), std::vector<uint16_t>{0x5E00});
}

TEST_F(KeyDecoderTest, AUtf8TerminalsCharactersAreTheirCodePage437Keys) {
  pc::host::StartKeyDecoder(nullptr, true);
  const uint16_t question = 0x353F;  // '?', as the key that types it
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint16_t> keys;
  };
  // In the first row C3 A9 is U+00E9, which is 82h in code page 437, hence 0x0082. In the last row
  // E0 81 81 would decode to 41h, 'A', in three bytes instead of one, and ED A0 80 to the
  // surrogate D800h; both come out byte by byte instead.
  const std::vector<Case> cases = {
      {"accents, shades and a fraction",
       "caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 \xC2\xBD",
       {0x2E63, 0x1E61, 0x2166, 0x0082, 0x3920, 0x00B0, 0x00B1, 0x00B2, 0x3920, 0x00AB}},
      {"no code page 437 form: a question mark",
       "\xE2\x82\xAC\xF0\x9F\x98\x80",
       {question, question}},
      {"a combining accent and a variation selector take no key",
       "e\xCC\x81\xE2\x9D\xA4\xEF\xB8\x8F",
       {0x1265, question}},
      {"Alt and an accented letter: ESC, then the letter", "\x1b\xC3\xA9", {0x011B, 0x0082}},
      {"malformed bytes are code page 437 themselves",
       "\xC3(\xA9\xC0\xAF",
       {0x00C3, 0x0A28, 0x00A9, 0x00C0, 0x00AF}},
      {"a character cut short by the wait is its bytes", "\xE2\x96", {0x00E2, 0x0096}},
      {"an overlong form and a surrogate are malformed",
       "\xE0\x81\x81\xED\xA0\x80",
       {0x00E0, 0x0081, 0x0081, 0x00ED, 0x00A0, 0x0080}},
  };
  // The decoder is not restarted between these cases. The tick that ends each pass of ExpectKeys
  // clears what one case left held before the next begins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectKeys(c.bytes, c.keys);
  }
  // The same bytes from a terminal of another character set are code page
  // 437 characters each, as typed.
  pc::host::StartKeyDecoder(nullptr, false);
  ExpectKeys("\xC3\xA9", {0x00C3, 0x00A9});
}

TEST(KeyDecoderLocale, UnsetOrUtf8LocalesSendUtf8) {
  struct Case {
    const char* locale;
    bool utf8;
  };
  // Unset, empty, C and POSIX count as UTF-8. Other names need a UTF-8 codeset after the dot, in
  // either spelling; a modifier such as @euro does not change the answer, and a bare en_US is not
  // UTF-8.
  const Case cases[] = {
      {nullptr, true},
      {"", true},
      {"C", true},
      {"POSIX", true},
      {"C.UTF-8", true},
      {"en_US.utf8", true},
      {"de_DE.UTF-8@euro", true},
      {"en_US", false},
      {"en_US.ISO-8859-1", false},
      {"ru_RU.KOI8-R", false},
      {"de_DE@euro", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::host::LocaleSendsUtf8(c.locale), c.utf8) << (c.locale ? c.locale : "(unset)");
  }
}

// Runs the decoder on a machine with no sink set, so decoded keys take the path to the BIOS
// buffer. TearDown undoes SetUp in reverse, resetting the decoder before the machine goes.
class KeyDecoderToBiosTest : public qs_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    pc::bios::InstallKeyboardServices();
    pc::host::SetKeySink(nullptr);
    pc::host::StartKeyDecoder(nullptr, false);
  }
  void TearDown() override {
    pc::host::ResetKeyDecoder();
    MachineTest::TearDown();
  }
};

TEST_F(KeyDecoderToBiosTest, KeysGoIntoTheBiosBuffer) {
  const std::string bytes = "\x1bOPq";
  pc::host::FeedKeyBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  pc::Registers r;
  r.ax = 0x1000;
  pc::Intr(0x16, r);
  EXPECT_EQ(r.ax, 0x3B00);
  // AX is loaded again because the first call returned its key there, overwriting the function
  // number.
  r.ax = 0x1000;
  pc::Intr(0x16, r);
  // Scan code 10h with 'q' (71h), read second: the buffer keeps the order in which the keys were
  // decoded.
  EXPECT_EQ(r.ax, 0x1071);
}

}  // namespace
