/* The least a program can do to send at a serial line's speed: what
   bench_pacing runs beside the door's paced line as its reference, a
   transmitter that is fed a 16-byte FIFO load at a time.

     bench_paced_writer BPS COUNT

   It writes COUNT bytes ('A' to 'Z' over and over, as the benchmark's door
   sends) to standard output at BPS bits a second, ten bits a character: one
   write of 16 bytes, then a sleep until the next load is due (an absolute
   clock_nanosleep, so the rate does not drift). At the end it prints to
   standard error the CPU time it used from just before its first write to
   just after its last, in nanoseconds. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { kLoad = 16, kBitsPerCharacter = 10 };

static long long Nanos(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const long long bps = atoll(argv[1]);
  const long long count = atoll(argv[2]);
  if (bps <= 0 || count <= 0) return 2;
  const long long load_nanos = kLoad * kBitsPerCharacter * 1000000000LL / bps;
  char load[kLoad];
  long long sent = 0;
  const long long cpu_start = Nanos(CLOCK_PROCESS_CPUTIME_ID);
  struct timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  while (sent < count) {
    const int size = count - sent < kLoad ? (int)(count - sent) : kLoad;
    for (int i = 0; i < size; ++i) load[i] = (char)('A' + (sent + i) % 26);
    if (write(1, load, (size_t)size) != size) return 1;
    sent += size;
    if (sent == count) break;
    due.tv_nsec += load_nanos;
    while (due.tv_nsec >= 1000000000L) {
      due.tv_nsec -= 1000000000L;
      ++due.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) != 0) {
    }
  }
  const long long cpu_nanos = Nanos(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  fprintf(stderr, "%lld\n", cpu_nanos);
  return 0;
}
