// The DOS error number for what the host's file layer reported: the one
// mapping every file service uses.
#pragma once

#include <cstdint>

#include "pc/host/fs/host_fs.h"

namespace pc::dos {

// What the service was doing: a failure the host does not name more closely
// is a read error (100) while reading, a write error (101) while writing,
// and access denied (5) otherwise.
enum class Doing : uint8_t { kLookup, kOpen, kRead, kWrite };

// 0 for kNone.
uint16_t DosError(host::FileError error, Doing doing);

}  // namespace pc::dos
