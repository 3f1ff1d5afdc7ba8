// A caller's bytes on a line that serves UTF-8: through the translation
// into code page 437 keys (LineUtf8::Input, then CutShort once the wait for a
// character's rest has passed), and through the probe's look for the
// terminal's answers (Utf8Probe::Feed, then Finish).
//
// Input: byte 0 (low nibble: bytes per read, 0 = all at once; bit 4: the
// bytes answer the probe instead of being typed), then the bytes.
//
// Proves: no crash or undefined behaviour on any bytes; the translation
// never makes more keys than it was given bytes, types bytes below 80h as
// they are, leaves nothing begun once the wait has passed, and gives the
// same keys however the bytes are split into reads; the probe keeps the
// caller's other bytes in the order they came, takes out no more than two
// answers of at least six bytes each, erases with one of its three forms,
// and reads the bytes the same however they are split.
#include "pc/host/line/line_utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

using pc::host::LineUtf8;
using pc::host::LineUtf8Option;
using pc::host::Utf8Probe;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kStart = 1'000'000'000;

Bytes Translate(const uint8_t* bytes, std::size_t count, std::size_t chunk) {
  LineUtf8 line(LineUtf8Option::kAlways);
  Bytes keys;
  uint64_t now = kStart;
  if (chunk == 0) chunk = count == 0 ? 1 : count;
  for (std::size_t at = 0; at < count; at += chunk) {
    line.Input(bytes + at, std::min(chunk, count - at), keys, now);
    const uint64_t due = line.CutShort(keys, now);
    QS_FUZZ_CHECK(due == 0 || due > now);
  }
  now += pc::host::kCutShortNanos;
  QS_FUZZ_CHECK(line.CutShort(keys, now) == 0);
  QS_FUZZ_CHECK(!line.CharacterBegun());
  return keys;
}

struct Probed {
  bool utf8 = false;
  Bytes keep;
  Bytes erase;
  bool operator==(const Probed&) const = default;
};

Probed Probe(const uint8_t* bytes, std::size_t count, std::size_t chunk) {
  Utf8Probe probe;
  Probed result;
  if (chunk == 0) chunk = count == 0 ? 1 : count;
  for (std::size_t at = 0; at < count; at += chunk) {
    probe.Feed(bytes + at, std::min(chunk, count - at), result.keep);
  }
  result.utf8 = probe.Finish(result.keep, result.erase);
  return result;
}

// Whether `part` is `whole` with some bytes left out, the rest in order.
bool InOrder(const Bytes& part, const uint8_t* whole, std::size_t count) {
  std::size_t at = 0;
  for (uint8_t byte : part) {
    while (at < count && whole[at] != byte) ++at;
    if (at == count) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] & 0x0F;
  const bool answers = (data[0] & 0x10) != 0;
  const uint8_t* bytes = data + 1;
  const std::size_t count = size - 1;

  if (!answers) {
    const Bytes keys = Translate(bytes, count, chunk);
    QS_FUZZ_CHECK(keys.size() <= count);
    if (std::all_of(bytes, bytes + count, [](uint8_t b) { return b < 0x80; })) {
      QS_FUZZ_CHECK(keys == Bytes(bytes, bytes + count));
    }
    QS_FUZZ_CHECK(Translate(bytes, count, 1) == keys);
    return 0;
  }

  const Probed probed = Probe(bytes, count, chunk);
  QS_FUZZ_CHECK(InOrder(probed.keep, bytes, count));
  // An answer is ESC [ row ; column R, each number of one to five digits.
  constexpr std::size_t kShortestAnswer = 6;
  constexpr std::size_t kLongestAnswer = 14;
  QS_FUZZ_CHECK(probed.keep.size() <= count);
  const std::size_t taken_out = count - probed.keep.size();
  QS_FUZZ_CHECK(taken_out == 0 ||
                (taken_out >= kShortestAnswer && taken_out <= 2 * kLongestAnswer));
  const Bytes restore = {0x1B, '[', 'u', 0x1B, '[', 'K'};
  if (probed.utf8) {
    QS_FUZZ_CHECK(probed.erase.empty() || probed.erase == Bytes({'\b', ' ', '\b'}));
  } else if (probed.erase != restore) {
    const std::size_t drawn = probed.erase.size() / 3;
    QS_FUZZ_CHECK(drawn >= 1 && probed.erase.size() == 3 * drawn);
    QS_FUZZ_CHECK(std::all_of(probed.erase.begin(), probed.erase.begin() + drawn,
                              [](uint8_t b) { return b == '\b'; }));
  }
  QS_FUZZ_CHECK(Probe(bytes, count, 1) == probed);
  return 0;
}
