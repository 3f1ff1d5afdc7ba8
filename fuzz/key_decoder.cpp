// The key decoder on arbitrary terminal bytes: FeedKeyBytes in reads of a
// given size with time passing between them, KeyDecoderTick for the lone
// ESC and incomplete sequences, with the built-in table only or extended by
// the xterm, Linux console or rxvt terminfo entry.
//
// Input: byte 0 (bits 0-1 the terminal: 0 none, 1 xterm, 2 linux, 3 rxvt;
// bit 2 set: it sends UTF-8), byte 1 (low nibble: bytes per read, 0 = all
// at once; high nibble: time between reads in 10 ms steps), then the bytes.
//
// Proves: no crash or undefined behaviour on any bytes; no key word is 0;
// bytes without an ESC (and, from a UTF-8 terminal, without a byte of 80h
// or more) are one key each, with the byte as its character; once the wait
// has passed nothing is left pending; and, while no time passes, how the
// bytes are split into reads changes no key.
#include "pc/host/console/key_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr uint64_t kMillis = 1'000'000;
constexpr uint64_t kStart = 1'000'000 * kMillis;
std::vector<uint16_t> g_keys;

void Collect(uint16_t key) {
  g_keys.push_back(key);
}

// Feeds the bytes in reads of `chunk` bytes (0: one read), `gap_nanos`
// apart, then lets every wait pass; returns the keys.
std::vector<uint16_t> Decode(const uint8_t* bytes, std::size_t count, std::size_t chunk,
                             uint64_t gap_nanos) {
  pc::host::ResetKeyDecoder();
  g_keys.clear();
  uint64_t now = kStart;
  if (chunk == 0) chunk = count == 0 ? 1 : count;
  for (std::size_t at = 0; at < count; at += chunk) {
    pc::host::FeedKeyBytes(bytes + at, std::min(chunk, count - at), now);
    now += gap_nanos;
    const uint64_t due = pc::host::KeyDecoderTick(now);
    QS_FUZZ_CHECK(due == 0 || due > now);
  }
  now += 1000 * kMillis;
  QS_FUZZ_CHECK(pc::host::KeyDecoderTick(now) == 0);
  QS_FUZZ_CHECK(pc::host::KeyDecoderTick(now + kMillis) == 0);
  return g_keys;
}

int g_terminal = -1;

void UseTerminal(int terminal) {
  if (terminal == g_terminal) return;
  static const char* const kTerms[] = {nullptr, "xterm", "linux", "rxvt"};
  bool loaded = pc::host::StartKeyDecoder(kTerms[terminal & 3], (terminal & 4) != 0);
  QS_FUZZ_CHECK(loaded == ((terminal & 3) != 0));
  g_terminal = terminal;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pc::host::SetKeySink(Collect);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  UseTerminal(data[0] & 7);
  const bool utf8 = (data[0] & 4) != 0;
  const std::size_t chunk = data[1] & 0x0F;
  const uint64_t gap_nanos = (data[1] >> 4) * 10 * kMillis;
  const uint8_t* bytes = data + 2;
  const std::size_t count = size - 2;

  const std::vector<uint16_t> keys = Decode(bytes, count, chunk, gap_nanos);
  for (uint16_t key : keys) QS_FUZZ_CHECK(key != 0);

  const std::string_view text(reinterpret_cast<const char*>(bytes), count);
  const bool eight_bit = std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
  if (text.find('\x1b') == std::string_view::npos && !(utf8 && eight_bit)) {
    QS_FUZZ_CHECK(keys.size() == count);
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] != 0x00 && bytes[i] != 0x7F) QS_FUZZ_CHECK((keys[i] & 0xFF) == bytes[i]);
    }
  }
  if (gap_nanos == 0 && chunk != 1) {
    QS_FUZZ_CHECK(Decode(bytes, count, 1, 0) == keys);
  }
  return 0;
}
