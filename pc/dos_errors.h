// The DOS error number for a failure the host's file layer reported: one
// mapping for every file service.
#pragma once

#include <cstdint>

namespace pc::dos {

// What the service was doing: a failure the host does not name more closely
// is a read error (100) while reading, a write error (101) while writing,
// and access denied (5) otherwise.
enum class Doing : uint8_t { kLookup, kOpen, kRead, kWrite };

// 0 for 0.
uint16_t DosError(int host_error, Doing doing);

}  // namespace pc::dos
