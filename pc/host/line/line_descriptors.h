// What the lines change on their descriptors (file flags, a terminal's
// modes), kept where a fatal-signal handler can give it all back without
// allocating or locking. A line saves each of its descriptors once, before
// it changes anything, and holds the slot numbers; the slots know their
// owner, so a line gives back only its own (and only once).
#pragma once

#include <string>
#include <vector>

struct termios;

namespace pc::host {

// Saves the descriptors' flags and, for each that is a terminal (a second
// descriptor of the same terminal counts once), its modes; then sets
// O_NONBLOCK on each and, when asked, raw mode on the terminals. The slots
// go to `slots`. False with the reason in error (a descriptor that is not
// open, a terminal that refuses raw mode, no slot left).
bool SaveAndPrepareDescriptors(const void* owner, const std::vector<int>& fds,
                               bool make_terminals_raw, std::vector<int>& slots,
                               std::string& error);
// Sets the modes the line keeps on one of its terminals (raw mode, or a
// tty's speed and frame), remembered for the signal hook's sake. False when
// fd is none of the owner's terminals or the modes are refused.
bool ApplyTerminalModes(const void* owner, const std::vector<int>& slots, int fd,
                        const struct termios& modes);
// Modes to give back on RestoreDescriptors instead of the saved ones.
void SetRestoreModes(const void* owner, const std::vector<int>& slots, int fd,
                     const struct termios& modes);
// Gives the owner's descriptors their saved flags and modes back, the last
// saved first, and frees the slots.
void RestoreDescriptors(const void* owner, const std::vector<int>& slots);

// Gives back the terminal modes and descriptor flags of every open line,
// async-signal-safe, for the fatal-signal hook.
void RestoreLineTerminalsFromSignal();

}  // namespace pc::host
