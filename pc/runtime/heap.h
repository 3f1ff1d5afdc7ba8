// The program's heap: an arena in machine memory with a free list. Every
// dynamic allocation of the program comes from here (conference entries,
// the pointers kept for after the transfer, port records and their rings).
// Blocks are rounded up to 8 bytes, the run-time's heap granularity;
// adjacent free blocks merge.
//
// The arena is all the conventional memory above the program: from
// 2000:0000 to the video memory at A000:0000, 512 KB. A heap of 16,000
// bytes held the entries of about 30 conferences, and a board with more
// ended the run with error 203; 512 KB hold more than 1,000 (517 bytes
// each) beside the caller's port. Child programs take none of it: the
// machine runs them on the host.
#pragma once

#include <cstdint>

#include "pc/runtime/source_location.h"

namespace pc {

inline constexpr uint32_t kHeapLinear = 0x20000;
inline constexpr uint32_t kHeapSize = 0xA0000 - kHeapLinear;

// A block of size bytes, or nullptr when no free block is large enough.
void* HeapAllocate(uint32_t size);
// Like HeapAllocate, but a failure is run-time error 203 (heap overflow).
void* HeapAllocateOrDie(uint32_t size, SourceLocation where = SourceLocation::current());
// Returns a block; size must be the size it was allocated with.
void HeapFree(void* block, uint32_t size);

// Total of all free blocks (MemAvail), and the largest one (MaxAvail: the
// door shows only the total; tests look at the largest).
uint32_t HeapFreeTotal();
uint32_t HeapLargestFree();

// Empty arena: one free block of kHeapSize bytes.
void ResetHeap();

}  // namespace pc
