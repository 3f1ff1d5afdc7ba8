// Holds a program at the open of one file until a test lets it go, so that a
// test can look at what the program has done up to a known point in a run that
// never waits for input of its own.
//
// Preload it (LD_PRELOAD) with
//   QS_HOLD_OPEN  the end of the path to hold at, letter case ignored
//   QS_HOLD_FIFO  a FIFO the test made
// The first open of a matching path opens the FIFO for reading, which the test
// sees (its non-blocking open for writing stops failing with ENXIO), and waits
// there for one byte or for the writer to close; then the open goes ahead as
// asked. Every other open passes straight through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

static atomic_int held;

static int RealOpen(const char* path, int flags, mode_t mode) {
  static OpenFn real;
  if (real == NULL) real = (OpenFn)dlsym(RTLD_NEXT, "open");
  return real(path, flags, mode);
}

static void HoldIfAsked(const char* path) {
  const char* suffix = getenv("QS_HOLD_OPEN");
  const char* fifo = getenv("QS_HOLD_FIFO");
  if (suffix == NULL || fifo == NULL || path == NULL || atomic_load(&held)) return;
  size_t path_length = strlen(path);
  size_t suffix_length = strlen(suffix);
  if (suffix_length == 0 || path_length < suffix_length) return;
  if (strcasecmp(path + path_length - suffix_length, suffix) != 0) return;
  if (atomic_exchange(&held, 1)) return;
  int fd = RealOpen(fifo, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return;
  char byte;
  while (read(fd, &byte, 1) < 0) {
  }
  close(fd);
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  HoldIfAsked(path);
  return RealOpen(path, flags, mode);
}

int __open_2(const char* path, int flags) {
  HoldIfAsked(path);
  return RealOpen(path, flags, 0);
}

static int RealOpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  static OpenAtFn real;
  if (real == NULL) real = (OpenAtFn)dlsym(RTLD_NEXT, "openat");
  return real(dir_fd, path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  HoldIfAsked(path);
  return RealOpenAt(dir_fd, path, flags, mode);
}

// The 64-bit names are the same calls on this system.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));
int openat64(int dir_fd, const char* path, int flags, ...) __attribute__((alias("openat")));
