// The machine's flat 1 MiB of real-mode memory and far pointers into it.
//
// Everything the program shares with the "hardware" lives here: the interrupt
// vector table at 0000:0000, the BIOS data area at 0040:0000, text video
// memory at B800:0000 (B000:0000 in mode 7), the heap arena and the ROM model
// byte at F000:FFFE. Accesses wrap at 1 MiB as on an 8086 without the A20 line.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint32_t kMemorySize = 0x100000;

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

// (segment * 16 + offset) modulo 1 MiB.
uint32_t LinearAddress(FarPtr p);

uint8_t ReadByte(FarPtr p);
void WriteByte(FarPtr p, uint8_t value);
uint16_t ReadWord(FarPtr p);  // little-endian, each byte wraps separately
void WriteWord(FarPtr p, uint16_t value);
uint32_t ReadDword(FarPtr p);
void WriteDword(FarPtr p, uint32_t value);

// Host pointer to `length` bytes at p, or nullptr when they would run past
// the end of memory. Program records that live in machine memory (the heap's
// blocks, video memory) are reached through these pointers.
uint8_t* HostPointer(FarPtr p, uint32_t length);
// The far address of a host pointer into machine memory; {0,0} otherwise.
FarPtr FarPointerOf(const void* host_pointer);
// Base of the whole memory array.
uint8_t* MemoryBase();

// Zero all memory (a fresh machine).
void ClearMemory();

}  // namespace pc
