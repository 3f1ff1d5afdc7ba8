/*
 * Lets the program act on signals at a point of its own choosing. Ending signals only store their
 * number, a later one replacing an earlier, until TakePendingSignal collects it. Fatal ones run
 * the hook, then end the process by the default action.
 */
#include "pc/host/signals.h"

#include <errno.h>
#include <poll.h>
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
  // SA_RESTART resumes a blocking read, but poll still returns EINTR, which lets TcpListener's
  // wait notice the signal.
  for (int s : {SIGHUP, SIGTERM, SIGINT}) Handle(s, OnEndingSignal, SA_RESTART);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    // SA_RESETHAND restores the default action first, so the same fault inside the hook ends the
    // process; SA_NODEFER lets raise act at once.
    Handle(s, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  }
}

int TakePendingSignal() {
  return detail::g_pending_signal.exchange(0, std::memory_order_relaxed);
}

bool WaitReadableUnlessSignalled(int fd) {
  sigset_t ending;
  sigset_t previous;
  sigemptyset(&ending);
  for (int s : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&ending, s);
  sigprocmask(SIG_BLOCK, &ending, &previous);
  bool readable = false;
  // ppoll lets the signals in only while it waits: one that arrives after
  // the look at the flag ends the wait instead of waiting for the next.
  while (!SignalPending()) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ppoll(&p, 1, nullptr, &previous);
    if (rc > 0) {
      // A hang-up also counts, so the next read may find end of file.
      readable = true;
      break;
    }
    if (rc < 0 && errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return readable;
}

void SetFatalSignalHook(FatalSignalHook hook) {
  g_fatal_hook = hook;
}

}  // namespace pc::host
