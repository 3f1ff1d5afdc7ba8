/*
 * Log lines go straight to standard error, or gather in a fixed buffer while the registered
 * callback says to hold them, until WriteHeldLog or its signal form empties it. Normal code and
 * the signal handler share the buffer and its length.
 */
#include "pc/host/held_log.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "pc/host/terminal.h"

namespace pc::host {
namespace {

// A fixed buffer, so the fatal-signal path can still write what is held.
constexpr std::size_t kHeldLogBytes = 16 * 1024;
char g_held_log[kHeldLogBytes];
volatile std::size_t g_held_length = 0;

bool (*g_holding)() = nullptr;
void (*g_written_through)() = nullptr;

}  // namespace

void SetLogHolder(bool (*holding)(), void (*written_through)()) {
  g_holding = holding;
  g_written_through = written_through;
}

void LogLine(const std::string& line) {
  if (g_holding != nullptr && g_holding()) {
    const std::size_t length = g_held_length;
    // The extra byte is for the newline. A line that does not fit is written at once, ahead of the
    // older lines still held.
    if (length + line.size() + 1 <= kHeldLogBytes) {
      std::memcpy(g_held_log + length, line.data(), line.size());
      g_held_log[length + line.size()] = '\n';
      // Keeps the compiler from storing the new length before the bytes, so a handler never writes
      // out text that is not there yet.
      std::atomic_signal_fence(std::memory_order_seq_cst);
      g_held_length = length + line.size() + 1;
      return;
    }
    // No room: write it through and redraw the screen over it later.
    const std::string text = line + "\r\n";
    WriteAll(STDERR_FILENO, text.data(), text.size());
    if (g_written_through != nullptr) g_written_through();
    return;
  }
  const std::string text = line + "\n";
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

void WriteHeldLog() {
  const std::size_t length = g_held_length;
  if (length == 0) return;
  WriteAll(STDERR_FILENO, g_held_log, length);
  g_held_length = 0;
}

void WriteHeldLogFromSignal() {
  const std::size_t length = g_held_length;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t written = write(STDERR_FILENO, g_held_log + done, length - done);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  g_held_length = 0;
}

}  // namespace pc::host
