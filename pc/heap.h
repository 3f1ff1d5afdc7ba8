// The program's heap: a 16,000-byte arena in machine memory with a free list.
// Every dynamic allocation of the program comes from here (conference
// entries, port records and their rings). Blocks are rounded up to 8 bytes,
// the run-time's heap granularity; adjacent free blocks merge.
#pragma once

#include <cstdint>

#include "pc/source_location.h"

namespace pc {

inline constexpr uint32_t kHeapSize = 16000;

// A block of size bytes, or nullptr when no free block is large enough.
void* HeapAllocate(uint32_t size);
// Like HeapAllocate, but a failure is run-time error 203 (heap overflow).
void* HeapAllocateOrDie(uint32_t size, SourceLocation where = SourceLocation::current());
// Returns a block; size must be the size it was allocated with.
void HeapFree(void* block, uint32_t size);

// Total of all free blocks (MemAvail), and the largest one (MaxAvail).
uint32_t HeapFreeTotal();
uint32_t HeapLargestFree();

// Empty arena: one free block of kHeapSize bytes.
void ResetHeap();

}  // namespace pc
