/*
 * Keeps the machine's memory as one zero-filled host array, made on first use, and turns
 * segment:offset addresses into places in it. Words and dwords are put together byte by byte, low
 * byte first, each address wrapped at the end of memory.
 */
#include "pc/memory.h"

#include <cstring>
#include <memory>

namespace pc {
namespace {

struct MemoryState {
  // One byte more than 1 MiB so a word read at FFFFFh can be split without a branch.
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[kMemorySize]()};
};

MemoryState& State() {
  static MemoryState state;
  return state;
}

// The mask is a modulo only while kMemorySize is a power of two.
uint32_t Wrap(uint32_t linear) {
  return linear & (kMemorySize - 1);
}

}  // namespace

uint32_t LinearAddress(FarPtr p) {
  return Wrap((static_cast<uint32_t>(p.segment) << 4) + p.offset);
}

uint8_t* MemoryBase() {
  return State().bytes.get();
}

uint8_t ReadByte(FarPtr p) {
  return MemoryBase()[LinearAddress(p)];
}

void WriteByte(FarPtr p, uint8_t value) {
  MemoryBase()[LinearAddress(p)] = value;
}

uint16_t ReadWord(FarPtr p) {
  uint32_t a = LinearAddress(p);
  // The linear address wraps, not the offset: at offset FFFFh the high byte is the next linear
  // byte, not the segment's first.
  return static_cast<uint16_t>(MemoryBase()[a] | (MemoryBase()[Wrap(a + 1)] << 8));
}

void WriteWord(FarPtr p, uint16_t value) {
  uint32_t a = LinearAddress(p);
  MemoryBase()[a] = static_cast<uint8_t>(value);
  MemoryBase()[Wrap(a + 1)] = static_cast<uint8_t>(value >> 8);
}

uint32_t ReadDword(FarPtr p) {
  uint32_t a = LinearAddress(p);
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(MemoryBase()[Wrap(a + i)]) << (8 * i);
  return v;
}

void WriteDword(FarPtr p, uint32_t value) {
  uint32_t a = LinearAddress(p);
  for (uint32_t i = 0; i < 4; ++i)
    MemoryBase()[Wrap(a + i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint8_t* HostPointer(FarPtr p, uint32_t length) {
  uint32_t a = LinearAddress(p);
  // A host block can't wrap, so one that runs past the end gives nullptr.
  if (length > kMemorySize - a) return nullptr;
  return MemoryBase() + a;
}

FarPtr FarPointerOf(const void* host_pointer) {
  auto* p = static_cast<const uint8_t*>(host_pointer);
  const uint8_t* base = MemoryBase();
  if (p < base || p >= base + kMemorySize) return {};
  auto linear = static_cast<uint32_t>(p - base);
  // Linear 12345h becomes 1234:0005, which may not be the pair the pointer came from.
  return FarPtr{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
}

void ClearMemory() {
  std::memset(MemoryBase(), 0, kMemorySize);
}

}  // namespace pc
