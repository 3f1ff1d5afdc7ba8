/* The least a program can do to echo a caller at a line's speed and show the
   sysop what the caller sees: what bench_chat_echo runs beside the door's
   chat as its reference, a whole process as the door is.

     bench_minimal_echo BPS

   Standard input is the caller's socket, standard output the sysop monitor's.
   What the caller sends is taken no faster than a line at BPS bits a second
   carries it (ten bits a character), a 16-byte FIFO load at a time: it sleeps
   until a load is due (an absolute clock_nanosleep), reads what has come, up
   to what is due by then (at most a load saved up after a quiet spell, as a
   receiver's FIFO gathers it), writes it back to the caller and a copy to
   the monitor. When nothing has come it waits in poll for the caller. It ends
   when the caller hangs up. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { kLoad = 16, kBitsPerCharacter = 10, kRoom = 4096 };

static long long Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void SleepUntil(long long when) {
  struct timespec due = {(time_t)(when / 1000000000LL), (long)(when % 1000000000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) != 0) {
  }
}

static int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return 0;
    data += n;
    size -= (size_t)n;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const long long bps = atoll(argv[1]);
  if (bps <= 0) return 2;
  const long long character_nanos = kBitsPerCharacter * 1000000000LL / bps;
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  char bytes[kRoom];
  /* The time from which the next character may be taken. */
  long long next = Now();
  for (;;) {
    long long now = Now();
    if (next < now - kLoad * character_nanos) next = now - kLoad * character_nanos;
    if (now < next + kLoad * character_nanos) {
      SleepUntil(next + kLoad * character_nanos);
      now = Now();
    }
    long long due = (now - next) / character_nanos;
    if (due > kRoom) due = kRoom;
    ssize_t n = read(0, bytes, (size_t)due);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 1;
      struct pollfd p = {0, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    next += n * character_nanos;
    if (!WriteAll(0, bytes, (size_t)n) || !WriteAll(1, bytes, (size_t)n)) return 1;
  }
}
