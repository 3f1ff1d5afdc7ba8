// The program's status for those who watch the machine from outside (the
// sysop's web view): a short record of named fields the program keeps
// current, as a program under a multitasker fills in the block its
// supervisor reads. The machine knows nothing of what the fields mean; the
// host's console socket serves the record to its watchers
// (pc/host/console/console_socket.h) as one line of fields,
//
//     node=3 caller="Jane Doe" state="sifting" messages=12
//
// in the order the fields were first set. A text value is quoted, with
// backslash, quote and control characters escaped (\\, \", \xNN); other
// bytes are the PC's character set (code page 437) as the program has them.
// Setting a field costs a comparison and a store: the line is made only
// when a watcher asks and something changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

inline constexpr std::size_t kMaxStatusFields = 16;
inline constexpr std::size_t kMaxStatusTextBytes = 255;

// Sets a field (a name of a-z, 0-9 and _, at most 15 characters) to a text
// (cut at kMaxStatusTextBytes) or a number. A field that is new when
// kMaxStatusFields are set, or whose name is not such a name, is dropped.
void SetStatusText(std::string_view name, std::string_view value);
void SetStatusNumber(std::string_view name, int64_t value);
// Forgets every field (the machine boots with none).
void ClearStatus();

// How many times the record has changed since the machine booted, and the
// record as its line (without a line end).
uint64_t StatusVersion();
std::string StatusLine();

}  // namespace pc
