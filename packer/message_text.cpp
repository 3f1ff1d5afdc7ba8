#include "packer/message_text.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "pc/dos/dos_text_files.h"

namespace {

constexpr std::size_t kMaxLine = 255;
using ascii::kCr;
using ascii::kCtrlZ;
using ascii::kLf;

// Sixteen bytes at a time (the compiler's vector extension: SSE2 on a PC's
// 64-bit processors, plain code elsewhere).
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Mask16 = signed char __attribute__((vector_size(16)));  // a comparison's lanes: 0 or -1

Bytes16 Load16(const unsigned char* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

bool Any(Mask16 mask) {
  uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first byte of the `size` at `bytes` that is at most Ctrl-Z (the line
// ends and the text's end are among them; few other bytes are), or `size`.
std::size_t FirstControl(const unsigned char* bytes, std::size_t size) {
  static_assert(std::endian::native == std::endian::little);
  std::size_t at = 0;
  for (; at + sizeof(Bytes16) <= size; at += sizeof(Bytes16)) {
    const Mask16 found = Load16(bytes + at) <= kCtrlZ;
    uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    if (halves[0] != 0) return at + static_cast<std::size_t>(std::countr_zero(halves[0])) / 8;
    if (halves[1] != 0) return at + 8 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 8;
  }
  for (; at < size; ++at) {
    if (bytes[at] <= kCtrlZ) return at;
  }
  return size;
}

// Whole lines one by one from `at`: where the run ends.
std::size_t WholeLinesByBytes(const unsigned char* bytes, std::size_t size, std::size_t at) {
  while (at < size) {
    // The line's end must come within its 255 characters.
    const std::size_t room = std::min(size - at, kMaxLine + 1);
    std::size_t end = 0;
    for (;;) {
      end += FirstControl(bytes + at + end, room - end);
      if (end == room) return at;
      const unsigned char c = bytes[at + end];
      if (c == kCr || c == kLf || c == kCtrlZ) break;
      ++end;  // another control character: part of the line
    }
    end += at;
    if (end + 1 >= size || bytes[end] != kCr || bytes[end + 1] != kLf) return at;
    at = end + 2;
  }
  return at;
}

// The length of a run of whole lines at the start of `bytes` that go into
// the packet as they stand: each ends CR LF, has no other CR or LF and at
// most 255 characters, and no Ctrl-Z comes before the run's end. Most of a
// long text is checked 128 bytes at a time: a stretch where every CR has its
// LF right after it, every LF its CR right before it, and each 128 bytes hold
// a CR has no line longer than 253; the rest line by line. The run may stop
// short of the longest one (at a line it cannot tell is whole, say); what
// follows it is copied by the rules.
std::size_t WholeLines(const unsigned char* bytes, std::size_t size) {
  constexpr std::size_t kStretch = 128;
  if (size == 0 || bytes[0] == kLf) return 0;
  std::size_t checked = 0;
  // The byte after a stretch is read too: an LF there pairs with its last CR.
  while (checked + kStretch < size) {
    Mask16 bad{};
    Mask16 crs{};
    for (std::size_t i = checked; i < checked + kStretch; i += sizeof(Bytes16)) {
      const Bytes16 here = Load16(bytes + i);
      const Bytes16 next = Load16(bytes + i + 1);
      const Mask16 cr = here == kCr;
      bad |= (cr ^ (next == kLf)) | (here == kCtrlZ);
      crs |= cr;
    }
    if (Any(bad) || !Any(crs)) break;
    checked += kStretch;
  }
  // The stretches end after their last LF (the last CR is at most 128 bytes
  // back, its LF right after it); the lines after it are looked at one by one.
  std::size_t run = 0;
  for (std::size_t i = checked + (checked > 0 ? 1 : 0); i > 0; --i) {
    if (bytes[i - 1] == kLf) {
      run = i;
      break;
    }
  }
  return WholeLinesByBytes(bytes, size, run);
}

// Where a text's copy stands between two blocks of it.
struct LineCopy {
  pc::dos::TextFile* packet = nullptr;
  std::size_t column = 0;  // characters of the line already in the packet
  bool after_cr = false;   // the last byte was a CR: an LF now belongs to it
  bool ended = false;      // the text's Ctrl-Z was reached
  bool failed = false;     // a packet write failed

  void Put(const unsigned char* bytes, std::size_t size) {
    if (pc::dos::Write(*packet, std::string_view(reinterpret_cast<const char*>(bytes), size)) != 0)
      failed = true;
  }
  void EndLine() {
    if (pc::dos::Write(*packet, "\r\n") != 0) failed = true;
    column = 0;
  }
};

// Copies a block of the text by the line rules, whole lines at once where
// they go as they stand.
void CopyByRules(LineCopy& copy, const unsigned char* bytes, std::size_t size) {
  std::size_t at = 0;
  while (at < size && !copy.ended) {
    if (copy.after_cr) {
      copy.after_cr = false;
      if (bytes[at] == kLf) {
        ++at;
        continue;
      }
    }
    if (copy.column == 0) {
      const std::size_t run = WholeLines(bytes + at, size - at);
      if (run > 0) {
        copy.Put(bytes + at, run);
        at += run;
        continue;
      }
    }
    // The characters up to the line's end, as many as the packet line has
    // room for.
    const std::size_t limit = at + std::min(size - at, kMaxLine - copy.column);
    std::size_t end = at;
    while (end < limit && bytes[end] != kCr && bytes[end] != kLf && bytes[end] != kCtrlZ) ++end;
    copy.Put(bytes + at, end - at);
    copy.column += end - at;
    at = end;
    if (at == size) break;  // the line goes on in the next block
    const unsigned char stop = bytes[at];
    if (stop == kCtrlZ) {
      copy.ended = true;
    } else if (stop == kCr || stop == kLf) {
      copy.EndLine();
      copy.after_cr = stop == kCr;
      ++at;
    } else {
      // A 256th character: the line goes on in the packet's next line.
      copy.EndLine();
    }
  }
}

// What a block read into the packet's buffer leaves to the rules: it would
// be overwritten by what they write there, so it is copied out first.
unsigned char g_rest[pc::dos::TextFile::kBufferSize];

}  // namespace

bool CopyTextLines(pc::dos::TextFile& text, pc::dos::TextFile& packet) {
  LineCopy copy;
  copy.packet = &packet;
  while (!copy.ended) {
    // The text is read straight into the packet's buffer, where its whole
    // lines stay as they are: most texts cost one read and no copy.
    unsigned char* space = nullptr;
    std::size_t room = 0;
    if (pc::dos::TextOutputSpace(packet, space, room) != 0) copy.failed = true;
    if (space == nullptr) break;
    std::size_t got = 0;
    if (pc::dos::ReadTextBytes(text, space, room, got) != 0 || got == 0) break;
    const std::size_t kept = copy.column == 0 && !copy.after_cr ? WholeLines(space, got) : 0;
    if (kept > 0 && pc::dos::CommitTextOutput(packet, kept) != 0) copy.failed = true;
    if (kept < got) {
      std::memcpy(g_rest, space + kept, got - kept);
      CopyByRules(copy, g_rest, got - kept);
    }
  }
  if (copy.column > 0) copy.EndLine();
  return !copy.failed;
}
