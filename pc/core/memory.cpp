#include "pc/core/memory.h"

#include <cstdint>
#include <cstring>

namespace pc {
namespace {

// Zero when the process starts, as static storage is: the system hands out
// its pages only as they are first touched.
alignas(4096) constinit uint8_t g_memory[kMemorySize] = {};
// Nothing has been written since the process started or the last clear,
// so the memory is all zero, and clearing it again would only make the
// system supply every page of it at once.
constinit bool g_zero = true;

uint32_t Wrap(uint32_t linear) {
  return linear & (kMemorySize - 1);
}

}  // namespace

uint32_t LinearAddress(FarPtr p) {
  return Wrap((static_cast<uint32_t>(p.segment) << 4) + p.offset);
}

uint8_t* MemoryBase() {
  g_zero = false;  // the caller may write through it
  return g_memory;
}

uint8_t ReadByte(FarPtr p) {
  return g_memory[LinearAddress(p)];
}

void WriteByte(FarPtr p, uint8_t value) {
  g_zero = false;
  g_memory[LinearAddress(p)] = value;
}

uint16_t ReadWord(FarPtr p) {
  uint32_t a = LinearAddress(p);
  return static_cast<uint16_t>(g_memory[a] | (g_memory[Wrap(a + 1)] << 8));
}

void WriteWord(FarPtr p, uint16_t value) {
  g_zero = false;
  uint32_t a = LinearAddress(p);
  g_memory[a] = static_cast<uint8_t>(value);
  g_memory[Wrap(a + 1)] = static_cast<uint8_t>(value >> 8);
}

uint32_t ReadDword(FarPtr p) {
  uint32_t a = LinearAddress(p);
  if (a <= kMemorySize - 4) {
    return static_cast<uint32_t>(g_memory[a]) | static_cast<uint32_t>(g_memory[a + 1]) << 8 |
           static_cast<uint32_t>(g_memory[a + 2]) << 16 |
           static_cast<uint32_t>(g_memory[a + 3]) << 24;
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(g_memory[Wrap(a + i)]) << (8 * i);
  return v;
}

void WriteDword(FarPtr p, uint32_t value) {
  g_zero = false;
  uint32_t a = LinearAddress(p);
  for (uint32_t i = 0; i < 4; ++i) g_memory[Wrap(a + i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint8_t* HostPointer(FarPtr p, uint32_t length) {
  uint32_t a = LinearAddress(p);
  if (length > kMemorySize - a) return nullptr;
  g_zero = false;  // the caller may write through it
  return g_memory + a;
}

FarPtr FarPointerOf(const void* host_pointer) {
  const auto p = reinterpret_cast<std::uintptr_t>(host_pointer);
  const auto base = reinterpret_cast<std::uintptr_t>(g_memory);
  if (p < base || p - base >= kMemorySize) return {};
  auto linear = static_cast<uint32_t>(p - base);
  return FarPtr{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
}

void ClearMemory() {
  if (g_zero) return;
  std::memset(g_memory, 0, kMemorySize);
  g_zero = true;
}

}  // namespace pc
