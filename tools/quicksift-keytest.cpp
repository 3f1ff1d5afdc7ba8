// A small program for the machine that shows what the keyboard delivers:
// it reads keys through INT 16h the way the door does (key-available test,
// then read) and writes each key word as four hex digits on a line of its
// own to the file named by the first argument, after a first line "ready".
// It ends after the key whose character is the second argument ('q' when
// none is given). The console's terminal is in raw mode meanwhile, so
// nothing is written there.
//
//   quicksift-keytest OUTPUT-FILE [END-CHARACTER]
#include <cstdint>
#include <cstdio>

#include "pc/core/software_interrupts.h"
#include "pc/machine.h"
#include "pc/runtime/runtime.h"

namespace {

const char* g_output_path = nullptr;
uint8_t g_end_character = 'q';

// The key read, or 0 when nothing serves INT 16h (the registers come back
// as they went in, and no key has the word 0000h).
uint16_t WaitForKey() {
  pc::Registers regs;
  do {
    regs = pc::Registers{};
    regs.ax = 0x0100;  // key available?
    pc::Intr(0x16, regs);
  } while (regs.zero);
  regs = pc::Registers{};
  regs.ax = 0x0000;  // read it
  pc::Intr(0x16, regs);
  return regs.ax;
}

void KeyTestMain() {
  std::FILE* out = std::fopen(g_output_path, "w");
  if (out == nullptr) {
    std::perror(g_output_path);
    return;
  }
  std::fputs("ready\n", out);
  std::fflush(out);
  for (;;) {
    const uint16_t key = WaitForKey();
    if (key == 0) {
      std::fputs("no keyboard service\n", out);
      std::fclose(out);
      pc::Halt(1);
    }
    std::fprintf(out, "%04X\n", key);
    std::fflush(out);
    if ((key & 0xFF) == g_end_character) break;
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && argv[2][0] == '\0')) {
    std::fprintf(stderr, "usage: %s OUTPUT-FILE [END-CHARACTER]\n", argv[0]);
    return 2;
  }
  g_output_path = argv[1];
  if (argc == 3) g_end_character = static_cast<uint8_t>(argv[2][0]);
  return pc::RunProgram(argc, argv, KeyTestMain);
}
