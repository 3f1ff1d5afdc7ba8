// The keys a terminal's terminfo entry names (function keys with their
// shifted forms, the cursor block), as sequences and the PC keys they are,
// for the key decoder (key_decoder.h) to try before its built-in reading.
// The terminfo reader (libtinfo) is loaded when an entry is first asked for.
#pragma once

#include <vector>

#include "pc/host/console/key_sequences.h"

namespace pc::host::keys {

// Adds the entry's sequences for `term` (TERM) that keys does not hold yet.
// False when there is no such entry, or no terminfo reader.
bool LoadTerminfoKeys(const char* term, std::vector<SequenceKey>& keys);

}  // namespace pc::host::keys
