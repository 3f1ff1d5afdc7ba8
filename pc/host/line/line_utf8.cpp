// The translation of a line for a UTF-8 terminal, its probe, and the two
// places where the line's byte path hands over to them: the probe's wait at
// connect (HostLine::ProbeTerminal) and the translated output
// (HostLine::TransmitUtf8). The input side is LineUtf8::Input, which
// HostLine::AddInput calls after the telnet layer.
#include "pc/host/line/line_utf8.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/ascii.h"
#include "pc/host/cp437.h"
#include "pc/host/line/line.h"
#include "pc/host/machine_link.h"
#include "pc/host/signals.h"

namespace pc::host {
namespace {

// Each byte 80h-FFh as UTF-8, from the code page's table.
struct Encoded {
  uint8_t size = 0;
  std::array<uint8_t, LineUtf8::kLongestCharacter> bytes{};
};

const std::array<Encoded, 128>& UpperHalf() {
  static const std::array<Encoded, 128> table = [] {
    std::array<Encoded, 128> built{};
    for (std::size_t i = 0; i < built.size(); ++i) {
      std::string utf8;
      AppendCp437AsUtf8(static_cast<uint8_t>(0x80 + i), utf8);
      built[i].size = static_cast<uint8_t>(utf8.size());
      std::copy(utf8.begin(), utf8.end(), built[i].bytes.begin());
    }
    return built;
  }();
  return table;
}

// The probe: save the cursor, ask where it is, a zero-width no-break space,
// ask again.
constexpr uint8_t kProbe[] = {ascii::kEsc, '[',  's',  ascii::kEsc, '[', '6', 'n',
                              0xEF,        0xBB, 0xBF, ascii::kEsc, '[', '6', 'n'};
// Back to the saved cursor, and the rest of its row cleared.
constexpr uint8_t kRestoreAndClear[] = {ascii::kEsc, '[', 'u', ascii::kEsc, '[', 'K'};
// A position answer's numbers have at most this many digits.
constexpr std::size_t kMostDigits = 5;
// What the probe can have drawn on its row: three glyphs, with room to spare
// for a terminal that shows a byte wider; and what a UTF-8 terminal draws for
// the one character it takes the three bytes as.
constexpr uint32_t kMostDrawn = 8;
constexpr uint32_t kMostDrawnByUtf8 = 1;

uint64_t RealNanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

// --- The probe's answers ---

void Utf8Probe::Append(std::vector<uint8_t>& out) {
  out.insert(out.end(), std::begin(kProbe), std::end(kProbe));
}

bool Utf8Probe::MayBeAnswer() const {
  // ESC [ digits ; digits, the R not yet come.
  if (partial_[0] != ascii::kEsc) return false;
  if (partial_.size() >= 2 && partial_[1] != '[') return false;
  std::size_t digits = 0;
  bool semicolon = false;
  for (std::size_t i = 2; i < partial_.size(); ++i) {
    const uint8_t c = partial_[i];
    if (c >= '0' && c <= '9') {
      if (++digits > kMostDigits) return false;
    } else if (c == ';' && !semicolon && digits > 0) {
      semicolon = true;
      digits = 0;
    } else {
      return false;
    }
  }
  return true;
}

void Utf8Probe::Note() {
  uint32_t numbers[2] = {0, 0};
  std::size_t which = 0;
  for (std::size_t i = 2; i < partial_.size(); ++i) {
    if (partial_[i] == ';') {
      which = 1;
    } else {
      numbers[which] = numbers[which] * 10 + (partial_[i] - '0');
    }
  }
  rows_[answers_] = numbers[0];
  columns_[answers_] = numbers[1];
  ++answers_;
  partial_.clear();
}

void Utf8Probe::Feed(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& keep) {
  std::size_t i = 0;
  while (i < count) {
    const uint8_t c = bytes[i];
    if (Answered() || (partial_.empty() && c != ascii::kEsc)) {
      keep.push_back(c);
      ++i;
      continue;
    }
    // The R ends an answer that has both its numbers.
    const bool has_column = !partial_.empty() && partial_.back() >= '0' && partial_.back() <= '9' &&
                            std::find(partial_.begin(), partial_.end(), ';') != partial_.end();
    if (c == 'R' && has_column) {
      Note();
      ++i;
      continue;
    }
    partial_.push_back(c);
    if (MayBeAnswer()) {
      ++i;
      continue;
    }
    // No answer after all (a key's sequence, say): the caller's bytes, up to
    // the one that showed it, which is looked at again, as it may begin an
    // answer itself.
    partial_.pop_back();
    keep.insert(keep.end(), partial_.begin(), partial_.end());
    partial_.clear();
  }
}

bool Utf8Probe::Finish(std::vector<uint8_t>& keep, std::vector<uint8_t>& erase) {
  keep.insert(keep.end(), partial_.begin(), partial_.end());
  partial_.clear();
  if (Answered() && rows_[0] == rows_[1] && columns_[1] >= columns_[0] &&
      columns_[1] - columns_[0] <= kMostDrawn) {
    const uint32_t drawn = columns_[1] - columns_[0];
    erase.insert(erase.end(), drawn, static_cast<uint8_t>(ascii::kBackspace));
    erase.insert(erase.end(), drawn, ' ');
    erase.insert(erase.end(), drawn, static_cast<uint8_t>(ascii::kBackspace));
    // A UTF-8 terminal took the three bytes as one character: it drew nothing,
    // or (minicom does) a mark one column wide for the invisible character.
    // Any other draws a glyph for each byte.
    return drawn <= kMostDrawnByUtf8;
  }
  erase.insert(erase.end(), std::begin(kRestoreAndClear), std::end(kRestoreAndClear));
  return false;
}

// --- The translation ---

std::size_t LineUtf8::Encode(uint8_t byte, uint8_t* out) {
  if (byte < 0x80) {
    out[0] = byte;
    return 1;
  }
  const Encoded& encoded = UpperHalf()[byte - 0x80];
  std::copy_n(encoded.bytes.begin(), encoded.size, out);
  return encoded.size;
}

void LineUtf8::Input(const uint8_t* bytes, std::size_t count, std::vector<uint8_t>& input,
                     uint64_t now_nanos) {
  if (probing_) {
    probe_.Feed(bytes, count, input);
    return;
  }
  uint8_t typed[keys::Utf8Keys::kMostTyped];
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = keys_.Feed(bytes[i], typed);
    input.insert(input.end(), typed, typed + n);
  }
  if (keys_.Pending()) last_byte_nanos_ = now_nanos;
}

uint64_t LineUtf8::CutShort(std::vector<uint8_t>& input, uint64_t now_nanos) {
  if (!keys_.Pending()) return 0;
  const uint64_t due = last_byte_nanos_ + kCutShortNanos;
  if (now_nanos < due) return due;
  uint8_t typed[keys::Utf8Keys::kMostTyped];
  const std::size_t n = keys_.Flush(typed);
  input.insert(input.end(), typed, typed + n);
  return 0;
}

void LineUtf8::StartProbe(std::vector<uint8_t>& output, std::size_t input_size) {
  probing_ = true;
  probe_input_from_ = input_size;
  Utf8Probe::Append(output);
}

void LineUtf8::EndProbe(std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                        uint64_t now_nanos) {
  probing_ = false;
  utf8_ = probe_.Finish(input, output);
  if (!utf8_ || probe_input_from_ >= input.size()) return;
  // What the caller typed while the probe waited, read as the terminal sent it.
  const std::vector<uint8_t> typed(input.begin() + static_cast<std::ptrdiff_t>(probe_input_from_),
                                   input.end());
  input.resize(probe_input_from_);
  Input(typed.data(), typed.size(), input, now_nanos);
}

void LineUtf8::SetRelaying(bool relaying, std::vector<uint8_t>& input) {
  if (relaying && keys_.Pending()) {
    uint8_t typed[keys::Utf8Keys::kMostTyped];
    const std::size_t n = keys_.Flush(typed);
    input.insert(input.end(), typed, typed + n);
  }
  relaying_ = relaying;
}

// --- Where the line hands over ---

void HostLine::ProbeTerminal(uint64_t wait_nanos) {
  if (options_.utf8 != LineUtf8Option::kAuto || closed_ || !connected_) return;
  // The caller's keys from here on are counted from the start of input_.
  if (input_start_ > 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_start_));
    input_start_ = 0;
  }
  utf8_.StartProbe(output_, input_.size());
  const uint64_t deadline = RealNanos() + wait_nanos;
  // The machine waits here, as it does for a tcp line's caller: the program
  // has not said its first word yet, and the wait is short and bounded.
  while (!utf8_.ProbeAnswered() && connected_ && !input_ended_ && !SignalPending()) {
    WriteOutput();
    const uint64_t now = RealNanos();
    const uint64_t until = utf8_.ProbeAnswerBegun() ? deadline + kProbeAnswerGraceNanos : deadline;
    if (now >= until || output_dead_) break;
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {out_fd_, POLLOUT, 0}};
    const nfds_t count = OutputPending() ? 2 : 1;
    const int timeout_ms = static_cast<int>((until - now + 999'999) / 1'000'000);
    if (poll(fds, count, timeout_ms) <= 0) continue;
    if (fds[0].revents != 0) HandleEvents(in_fd_, fds[0].revents);
    if (count == 2 && fds[1].revents != 0) HandleEvents(out_fd_, fds[1].revents);
  }
  utf8_.EndProbe(input_, output_, MachineNanos());
  WriteOutput();
  UpdateWatches();
}

std::size_t HostLine::TransmitUtf8(const uint8_t* bytes, std::size_t count) {
  if (closed_ || output_dead_) return count;
  if (count == 0) return 0;
  if (kLineOutputBytes - OutputPendingBytes() < LineUtf8::kLongestCharacter) WriteOutput();
  if (output_dead_) return count;
  if (output_start_ > 0 &&
      output_.size() + count * LineUtf8::kLongestCharacter > kLineOutputBytes) {
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(output_start_));
    output_start_ = 0;
  }
  const bool was_pending = OutputPending();
  std::size_t room = kLineOutputBytes - OutputPendingBytes();
  std::size_t taken = 0;
  // No byte of UTF-8 is 0FFh, so on a telnet line nothing needs escaping.
  uint8_t encoded[LineUtf8::kLongestCharacter];
  while (taken < count) {
    const std::size_t size = LineUtf8::Encode(bytes[taken], encoded);
    if (size > room) break;
    output_.insert(output_.end(), encoded, encoded + size);
    room -= size;
    ++taken;
  }
  if (!was_pending) UpdateWatches();
  return taken;
}

}  // namespace pc::host
