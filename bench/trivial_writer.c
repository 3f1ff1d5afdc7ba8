/* The least a program can do to greet a caller: write its first argument to
   standard output in one write and end. bench_startup starts it beside the
   door to compare the time from spawn to the first byte. */
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  size_t size = strlen(argv[1]);
  return write(1, argv[1], size) == (ssize_t)size ? 0 : 1;
}
