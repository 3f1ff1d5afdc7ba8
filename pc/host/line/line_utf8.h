// UTF-8 for a caller whose terminal speaks it, done at the line, below the
// machine: the program, its UART, the capture file and the sysop's screen
// keep code page 437, byte for byte. The line's option utf8 translates from
// the start; utf8=auto asks the terminal first (the probe below); without
// either the line carries the program's bytes as they are.
//
// Out, each byte 80h-FFh becomes its character in UTF-8 (two or three
// bytes); every other byte passes as it is, so the control characters the
// door uses (CR, LF, BS, BEL, ESC) and its ANSI sequences reach the
// terminal unchanged. In, the caller's UTF-8 becomes code page 437, one key
// a character, by the sysop's key decoder's rules (pc/host/key_utf8.h): a
// character without a byte of its own is '?', a byte that is no part of
// well-formed UTF-8 is a key of its own, a character split across reads is
// whole once its last byte comes, and one cut short (no further byte for
// kCutShortNanos) gives its bytes as keys. While a child program has the
// line (a transfer) both ways pass untouched.
//
// The probe, at connect, before the program's first byte: the cursor is
// saved (ESC [ s), its position asked (ESC [ 6 n), a zero-width no-break
// space sent (U+FEFF, three bytes), the position asked again. A UTF-8
// terminal takes the three bytes as one character of no width: its two
// answers (ESC [ row ; column R) name the same column, or (a terminal that
// shows the invisible character as a mark, as minicom does) columns one
// apart. A terminal of another character set draws a glyph for each byte,
// and the column moves by three. One that has not answered within
// kProbeWaitNanos gets code page 437. The answers are taken out of what
// arrives (what else the caller typed meanwhile stays the caller's) and what
// the probe drew is erased: the glyphs are backspaced over and blanked, or,
// where it is not known what was drawn, the cursor goes back to where it was
// saved and the rest of that row is cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/host/host_clock.h"
#include "pc/host/key_utf8.h"

namespace pc::host {

// The line's option: off (the default), utf8 (always) or utf8=auto.
enum class LineUtf8Option : uint8_t { kOff, kAlways, kAuto };

// How long the probe waits for the terminal's two answers.
inline constexpr uint64_t kProbeWaitNanos = kNanosPerSecond;
// An answer begun when the wait ends is waited for this much longer, so
// that its rest never reaches the program as keys.
inline constexpr uint64_t kProbeAnswerGraceNanos = 200'000'000;
// A character begun by the caller whose next byte does not come within
// this long is cut short: its bytes are keys of their own.
inline constexpr uint64_t kCutShortNanos = 100'000'000;

// The terminal's answers to the probe's two position queries, taken out of
// what the caller sends.
class Utf8Probe {
 public:
  // The probe's bytes, as they go to the caller.
  static void Append(std::vector<uint8_t>& out);
  // What arrived while the probe waits: an answer is noted, every other byte
  // goes to keep, in the order it came. An answer may be split across calls.
  void Feed(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& keep);
  bool Answered() const { return answers_ == 2; }
  // Part of an answer has come and its end has not.
  bool AnswerBegun() const { return !partial_.empty(); }
  // The verdict: true when the terminal is UTF-8. Appends to erase what
  // rubs out what the probe drew; an answer begun and never finished goes to
  // keep, as what the caller sent.
  bool Finish(std::vector<uint8_t>& keep, std::vector<uint8_t>& erase);

 private:
  // Whether partial_ may still grow into an answer.
  bool MayBeAnswer() const;
  void Note();

  std::vector<uint8_t> partial_;  // ESC [ row ; column, so far
  int answers_ = 0;
  uint32_t rows_[2] = {0, 0};
  uint32_t columns_[2] = {0, 0};
};

// The translation of one line, both ways, and its probe.
class LineUtf8 {
 public:
  explicit LineUtf8(LineUtf8Option option) : utf8_(option == LineUtf8Option::kAlways) {}

  // The caller's terminal is taken as UTF-8 (utf8, or the probe said so).
  bool Utf8() const { return utf8_; }
  // Bytes are translated now: the caller is served UTF-8 and no child has
  // the line.
  bool Translating() const { return utf8_ && !relaying_; }
  // What arrives goes through Input: the probe waits, or the caller's
  // UTF-8 is translated.
  bool TakesInput() const { return probing_ || Translating(); }

  // The most bytes one byte of the program becomes on the line.
  static constexpr std::size_t kLongestCharacter = 3;
  // The bytes `byte` becomes on the line, into out (room for
  // kLongestCharacter); returns how many.
  static std::size_t Encode(uint8_t byte, uint8_t* out);

  // The caller's bytes (after the telnet layer) into keys: appended to
  // input. now_nanos: the machine's time, for a character cut short.
  void Input(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& input,
             uint64_t now_nanos);
  // The caller has begun a character whose last byte has not come.
  bool CharacterBegun() const { return keys_.Pending(); }
  // A character begun whose rest has not come by now: its bytes go to input
  // as keys. Returns when to look again (0: nothing begun).
  uint64_t CutShort(std::vector<uint8_t>& input, uint64_t now_nanos);

  // The probe (utf8=auto only): Start appends its bytes to output and notes
  // where the caller's keys begin in input; the answers then come through
  // Input; End gives the verdict, appends the erase to output, and
  // translates what the caller typed meanwhile if the terminal is UTF-8.
  void StartProbe(std::vector<uint8_t>& output, std::size_t input_size);
  bool ProbeAnswered() const { return probe_.Answered(); }
  bool ProbeAnswerBegun() const { return probe_.AnswerBegun(); }
  void EndProbe(std::vector<uint8_t>& input, std::vector<uint8_t>& output, uint64_t now_nanos);

  // A child has the line, or has given it back. A character the caller
  // began before is the child's as it came.
  void SetRelaying(bool relaying, std::vector<uint8_t>& input);

 private:
  bool utf8_;
  bool relaying_ = false;
  bool probing_ = false;
  Utf8Probe probe_;
  std::size_t probe_input_from_ = 0;
  keys::Utf8Keys keys_;
  uint64_t last_byte_nanos_ = 0;  // of a character begun
};

}  // namespace pc::host
