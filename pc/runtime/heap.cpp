#include "pc/runtime/heap.h"

#include <vector>

#include "pc/core/memory.h"
#include "pc/runtime/runtime.h"

namespace pc {
namespace {

// The arena sits at 2000:0000, clear of the vector table, the BIOS data area
// and the program's own segments.
constexpr uint32_t kArenaLinear = kHeapLinear;
constexpr uint32_t kGranularity = 8;

struct FreeBlock {
  uint32_t offset;  // from the start of the arena
  uint32_t size;
};

struct HeapState {
  // Sorted by offset; adjacent blocks are always merged.
  std::vector<FreeBlock> free_list{{0, kHeapSize}};
};

HeapState& State() {
  static HeapState state;
  return state;
}

uint32_t Rounded(uint32_t size) {
  return (size + kGranularity - 1) / kGranularity * kGranularity;
}

uint8_t* Arena() {
  return MemoryBase() + kArenaLinear;
}

}  // namespace

void* HeapAllocate(uint32_t size) {
  if (size == 0) return nullptr;
  uint32_t need = Rounded(size);
  auto& list = State().free_list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->size < need) continue;
    uint32_t offset = it->offset;
    it->offset += need;
    it->size -= need;
    if (it->size == 0) list.erase(it);
    return Arena() + offset;
  }
  return nullptr;
}

void* HeapAllocateOrDie(uint32_t size, SourceLocation where) {
  void* block = HeapAllocate(size);
  if (block == nullptr) RunError(203, where);
  return block;
}

void HeapFree(void* block, uint32_t size) {
  if (block == nullptr || size == 0) return;
  auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(block) - Arena());
  uint32_t length = Rounded(size);
  auto& list = State().free_list;
  auto it = list.begin();
  while (it != list.end() && it->offset < offset) ++it;
  it = list.insert(it, FreeBlock{offset, length});
  // Merge with the following block, then with the preceding one.
  if (auto next = it + 1; next != list.end() && it->offset + it->size == next->offset) {
    it->size += next->size;
    list.erase(next);
  }
  if (it != list.begin()) {
    auto prev = it - 1;
    if (prev->offset + prev->size == it->offset) {
      prev->size += it->size;
      list.erase(it);
    }
  }
}

uint32_t HeapFreeTotal() {
  uint32_t total = 0;
  for (const FreeBlock& b : State().free_list) total += b.size;
  return total;
}

uint32_t HeapLargestFree() {
  uint32_t largest = 0;
  for (const FreeBlock& b : State().free_list) largest = b.size > largest ? b.size : largest;
  return largest;
}

void ResetHeap() {
  State().free_list.assign(1, FreeBlock{0, kHeapSize});
}

}  // namespace pc
