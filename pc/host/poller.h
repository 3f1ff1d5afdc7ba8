// The host side of the machine's input: descriptors that devices want to
// hear from, and the blocking wait the machine uses when it is idle.
#pragma once

#include <cstdint>
#include <functional>

namespace pc::host {

// Calls on_ready whenever fd has input (or a hang-up) waiting.
// events: poll(2) event bits to wait for (POLLIN by default).
int WatchDescriptor(int fd, std::function<void(short revents)> on_ready, short events = 0x001);
void UnwatchDescriptor(int id);
void UnwatchAll();

// Serves every watched descriptor that is ready, waiting at most timeout_ms
// (0: only look). Returns whether any was ready.
bool PollDescriptors(int timeout_ms);
// The same with a wait to the nanosecond, for waits shorter than a
// millisecond (a character time at high speeds).
bool PollDescriptorsNanos(uint64_t timeout_nanos);

// Whether some descriptor is watched for room to write: output is waiting.
bool OutputWaiting();
// Lets every watch that waits for POLLOUT write what it holds now, as if its
// descriptor were ready, without asking poll(): each writes without waiting
// and keeps what its descriptor does not take (for output that is there to
// go out at once, a poll first would only cost a system call).
void WriteWaitingOutput();

}  // namespace pc::host
