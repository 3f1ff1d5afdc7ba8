// Signals as the machine sees them: SIGPIPE is ignored (a vanished peer is
// seen as an error on the write), the ending signals (SIGHUP, SIGTERM,
// SIGINT) are noted and handled at the next machine step, and the fatal
// ones (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) give the terminal back
// before the process dies.
#pragma once

#include <atomic>

namespace pc::host {

void InstallSignalHandlers();
// The ending signal noted since the last call, or 0; clears it.
int TakePendingSignal();
// True when an ending signal is waiting (cheap: one load).
namespace detail {
extern std::atomic<int> g_pending_signal;
}
inline bool SignalPending() {
  return detail::g_pending_signal.load(std::memory_order_relaxed) != 0;
}

// Waits until fd has input, or until an ending signal is pending (one that
// came before the call included: the signals are held off between the look
// and the wait, so none slips in unseen). True when fd is readable.
bool WaitReadableUnlessSignalled(int fd);

// Called from the fatal-signal handler; must be async-signal-safe.
using FatalSignalHook = void (*)();
void SetFatalSignalHook(FatalSignalHook hook);

}  // namespace pc::host
