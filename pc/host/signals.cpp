/*
 * Ending signals are only noted in an atomic for later pickup; fatal ones run a hook, then end the
 * process by the same signal.
 */
#include "pc/host/signals.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace pc::host {

namespace detail {
std::atomic<int> g_pending_signal{0};
}  // namespace detail
namespace {

FatalSignalHook g_fatal_hook = nullptr;

void OnEndingSignal(int signo) {
  detail::g_pending_signal.store(signo, std::memory_order_relaxed);
}

void OnFatalSignal(int signo) {
  if (g_fatal_hook != nullptr) g_fatal_hook();
  signal(signo, SIG_DFL);
  raise(signo);
}

void Handle(int signo, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(signo, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGHUP, SIGTERM, SIGINT}) Handle(s, OnEndingSignal, SA_RESTART);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    // The same signal striking again inside the hook ends the process instead of entering the
    // handler a second time.
    Handle(s, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  }
}

int TakePendingSignal() {
  // Reading and clearing are one step, so a signal that lands in between is not lost.
  return detail::g_pending_signal.exchange(0, std::memory_order_relaxed);
}

void SetFatalSignalHook(FatalSignalHook hook) {
  g_fatal_hook = hook;
}

}  // namespace pc::host
