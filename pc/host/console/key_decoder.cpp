// The key decoder: terminal bytes to BIOS key words, with the state a
// terminal's bytes need between reads (a sequence begun, a UTF-8 character
// begun, the wait for a lone ESC). How bytes read as keys is
// key_sequences.h's, the terminal's own sequences key_terminfo.h's, the
// gathering of UTF-8 key_utf8.h's.
//
// Bytes that do not start with ESC are keys of their own. A byte string
// that starts with ESC is matched first against the sequences the terminal's
// terminfo entry names, then read generically as an xterm-style sequence:
// CSI params final, SS3 [modifier] final, the Linux console's CSI [ A..E, and
// rxvt's CSI n $ / ^ / @ forms. The xterm modifier parameter (1 + shift 1,
// alt 2, ctrl 4, meta 8) picks the PC key's Shift, Ctrl or Alt code. ESC
// followed by a character is Alt and that character; ESC followed by a
// whole sequence is Alt and that key (rxvt sends Alt-F1 that way).
#include "pc/host/console/key_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "pc/host/console/key_sequences.h"
#include "pc/host/console/key_terminfo.h"
#include "pc/host/environment.h"
#include "pc/host/key_utf8.h"
#include "pc/host/machine_link.h"

namespace pc::host {
namespace {

using ascii::kEsc;
using keys::AltKeyFor;
using keys::IsFinalByte;
using keys::kEscapeKey;
using keys::KeyOf;
using keys::kMaxSequenceBytes;
using keys::OrdinaryKey;
using keys::Outcome;
using keys::Parsed;
using keys::ResolveIncomplete;
using keys::SequenceKey;
using keys::Utf8Keys;

void FeedByte(uint8_t c);

struct KeyDecoder {
  std::vector<SequenceKey> terminfo_keys;
  // The terminal sends UTF-8: a character's bytes gather here until it is
  // whole (or turns out malformed).
  bool utf8 = false;
  Utf8Keys utf8_keys;
  std::array<uint8_t, kMaxSequenceBytes> pending{};
  std::size_t pending_count = 0;
  // A sequence outgrew `pending`: its remaining parameter bytes and its
  // final byte are discarded as they come.
  bool skipping = false;
  // When a pending ESC or an incomplete sequence stops waiting.
  uint64_t deadline_nanos = 0;
  KeySink sink = nullptr;
};

KeyDecoder& Decoder() {
  static KeyDecoder decoder;
  return decoder;
}

void Deliver(uint16_t key) {
  KeyDecoder& d = Decoder();
  if (d.sink != nullptr) {
    d.sink(key);
  } else {
    TypeKey(key);
  }
}

void RemovePending(std::size_t length) {
  KeyDecoder& d = Decoder();
  length = std::min(length, d.pending_count);
  std::memmove(d.pending.data(), d.pending.data() + length, d.pending_count - length);
  d.pending_count -= length;
}

// Delivers every key `pending` holds; stops at an incomplete sequence
// unless its wait is over.
void DecodePending(bool timed_out) {
  KeyDecoder& d = Decoder();
  while (d.pending_count > 0) {
    const uint8_t* b = d.pending.data();
    if (b[0] != kEsc) {
      Deliver(OrdinaryKey(b[0]));
      RemovePending(1);
      continue;
    }
    Parsed parsed = keys::ParseSequence(b, d.pending_count, timed_out, d.terminfo_keys);
    if (parsed.outcome == Outcome::kWait) {
      if (!timed_out) return;
      parsed = ResolveIncomplete(b, d.pending_count);
    }
    if (parsed.outcome == Outcome::kNotSequence) {
      // ESC and a character: Alt and it when the PC has that key;
      // otherwise ESC, and the character is read again as itself.
      const uint16_t alt = parsed.length == 2 ? AltKeyFor(b[1]) : 0;
      parsed = alt != 0 ? KeyOf(2, alt) : KeyOf(1, kEscapeKey);
    }
    if (parsed.outcome == Outcome::kKey) Deliver(parsed.key);
    RemovePending(std::max<std::size_t>(parsed.length, 1));
  }
}

// One byte of key input, outside UTF-8: sequences are gathered and read.
void FeedByte(uint8_t c) {
  KeyDecoder& d = Decoder();
  if (d.skipping) {
    if (c >= 0x20 && c <= 0x3F) return;
    d.skipping = false;
    if (IsFinalByte(c)) return;
  }
  if (d.pending_count == 0 && c != kEsc) {
    Deliver(OrdinaryKey(c));
    return;
  }
  d.pending[d.pending_count++] = c;
  DecodePending(false);
  if (d.pending_count == d.pending.size()) {
    d.pending_count = 0;
    d.skipping = true;
  }
}

void Expire() {
  KeyDecoder& d = Decoder();
  // A character cut short comes before anything it was to follow.
  uint8_t typed[Utf8Keys::kMostTyped];
  const std::size_t count = d.utf8_keys.Flush(typed);
  for (std::size_t i = 0; i < count; ++i) FeedByte(typed[i]);
  d.skipping = false;
  DecodePending(true);
}

bool Waiting() {
  const KeyDecoder& d = Decoder();
  return d.pending_count > 0 || d.skipping || d.utf8_keys.Pending();
}

}  // namespace

bool StartKeyDecoder(const char* term, bool utf8_keys) {
  ResetKeyDecoder();
  Decoder().utf8 = utf8_keys;
  Decoder().terminfo_keys.clear();
  return keys::LoadTerminfoKeys(term, Decoder().terminfo_keys);
}

bool LocaleSendsUtf8(const char* locale) {
  if (locale == nullptr || *locale == '\0') return true;
  std::string name = locale;
  if (name == "C" || name == "POSIX") return true;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The character set follows the '.', up to a modifier ('@euro').
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  const std::string charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  return charset == "utf-8" || charset == "utf8";
}

bool EnvironmentSendsUtf8() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = EnvironmentValue(variable);
    if (value != nullptr && *value != '\0') return LocaleSendsUtf8(value);
  }
  return LocaleSendsUtf8(nullptr);
}

void FeedKeyBytes(const uint8_t* bytes, std::size_t count, uint64_t monotonic_nanos) {
  KeyDecoder& d = Decoder();
  // What waited from an earlier read and saw its wait pass is settled
  // before the new bytes are read.
  if (Waiting() && monotonic_nanos >= d.deadline_nanos) Expire();
  for (std::size_t i = 0; i < count; ++i) {
    if (d.utf8) {
      uint8_t typed[Utf8Keys::kMostTyped];
      const std::size_t typed_count = d.utf8_keys.Feed(bytes[i], typed);
      for (std::size_t k = 0; k < typed_count; ++k) FeedByte(typed[k]);
    } else {
      FeedByte(bytes[i]);
    }
  }
  if (Waiting()) d.deadline_nanos = monotonic_nanos + kLoneEscapeNanos;
}

uint64_t KeyDecoderTick(uint64_t monotonic_nanos) {
  KeyDecoder& d = Decoder();
  if (!Waiting()) return 0;
  if (monotonic_nanos < d.deadline_nanos) return d.deadline_nanos;
  Expire();
  return 0;
}

void ResetKeyDecoder() {
  KeyDecoder& d = Decoder();
  KeyDecoder fresh;
  fresh.sink = d.sink;
  fresh.utf8 = d.utf8;
  fresh.terminfo_keys = std::move(d.terminfo_keys);
  d = std::move(fresh);
}

void SetKeySink(KeySink sink) {
  Decoder().sink = sink;
}

uint16_t CharacterKeyWord(uint8_t character) {
  return OrdinaryKey(character);
}

uint16_t AltCharacterKeyWord(uint8_t character) {
  return AltKeyFor(character);
}

}  // namespace pc::host
