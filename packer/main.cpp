// The program entry: the machine boots, the program runs on it, and the
// machine's end becomes the process's exit status.
#include "packer/program_driver.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  return pc::RunProgram(argc, argv, ProgramMain);
}
