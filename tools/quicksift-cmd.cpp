// The command interpreter a Linux board names in COMSPEC for the door's
// batch files:
//
//   quicksift-cmd /C FILE [ARGS...]
//
// FILE is found through the door's DOS path mapping (tools/batch_command.h);
// arguments that are DOS paths become host paths. The batch file then runs
// as a /bin/sh script, with each argument as a word of its own: no shell
// ever sees the command line as one string, so nothing in a packet name or
// a node number can become a command.
//
// Exit status: the batch file's; 1 when it cannot be found; 2 for a command
// line without /C FILE; 127 when /bin/sh cannot be started. Diagnostics go
// to standard error only, since standard output may be the caller's line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/batch_command.h"

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr int kStatusMissing = 1;
constexpr int kStatusUsage = 2;
constexpr int kStatusNoShell = 127;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  batch::BatchCommand command;
  switch (batch::ParseCommand(words, command)) {
    case batch::CommandResult::kUsage:
      std::fprintf(stderr, "usage: quicksift-cmd /C BATCH-FILE [ARGUMENTS...]\n");
      return kStatusUsage;
    case batch::CommandResult::kBatchFileMissing:
      std::fprintf(stderr, "quicksift-cmd: batch file not found: %s\n",
                   command.script_path.c_str());
      return kStatusMissing;
    case batch::CommandResult::kOk:
      break;
  }

  std::vector<std::string> shell_words;
  shell_words.push_back(kShell);
  shell_words.push_back(command.script_path);
  shell_words.insert(shell_words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> shell_argv;
  for (std::string& word : shell_words) shell_argv.push_back(word.data());
  shell_argv.push_back(nullptr);
  execv(kShell, shell_argv.data());
  std::fprintf(stderr, "quicksift-cmd: cannot run %s: %s\n", kShell, std::strerror(errno));
  return kStatusNoShell;
}
