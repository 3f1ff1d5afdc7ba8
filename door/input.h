// The input poll: every key the door reads, from the caller or the sysop,
// passes through GetKey, which never waits. One poll watches the carrier,
// takes the caller's key and the sysop's key, carries out the sysop's
// function keys and runs the time duties. Line input is built on it.
#pragma once

#include <cstdint>

#include "pc/core/pstring.h"

char GetKey();
pc::Text255 ReadLine(uint8_t max_len);
pc::Text255 EditLine(const pc::Text255& line, char key, uint8_t max_len);
void ToggleFlag(bool& flag);
void SetDoorWindow();
[[noreturn]] void EndDoor();
// The carrier watch of a poll on its own, for work that does not poll: a
// remote caller whose carrier is gone ends the visit as at a poll
// (Drop.CarrierLost set, the drop file written back, exit status 0).
void WatchCarrier();
// After a batch file that had the caller's line: discards what the line
// received meanwhile and goes on discarding until it has been quiet for
// kTransferQuietTicks (at most kTransferSettleTicks in all, less when the
// carrier drops), so that a transfer's last packets are no keys. A Zmodem
// receiver repeats its closing header when the sender has already gone.
void DiscardCallerInput();
// The sysop's function keys pressed while nothing polled (a batch file
// ran) are carried out now, as a poll would have; other keys wait for the
// next poll.
void TakeSysopKeys();
inline constexpr int32_t kTransferQuietTicks = 9;    // about half a second
inline constexpr int32_t kTransferSettleTicks = 91;  // about five seconds
