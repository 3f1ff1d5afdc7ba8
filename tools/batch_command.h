// What quicksift-cmd makes of its command line: "/C FILE ARGS..." names a
// batch file by its DOS path and the words to give it. The batch file is
// found through the same DOS path mapping the door uses (drive letters via
// QUICKSIFT_DRIVE_X, any letter case, doubled separators folded), and each
// argument that is a DOS path becomes the host path it names, so that a
// /bin/sh script can use it as it is. Everything else passes unchanged.
//
// pc::dos::ResolvePath only looks at the host's file system and the drive
// variables; it is not a DOS call of the machine (no machine step), so no
// machine needs to run for this.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/host/fs/host_fs.h"

namespace batch {

enum class CommandResult { kOk, kUsage, kBatchFileMissing };

struct BatchCommand {
  std::string script_path;             // host path of the batch file
  std::vector<std::string> arguments;  // the words after it, translated
};

// A word names a DOS path when it starts with a drive ("C:") or holds a
// backslash; "ZIP", "3" or a plain host file name do not.
inline bool IsDosPath(std::string_view word) {
  bool drive = word.size() >= 2 && word[1] == ':' &&
               ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
  return drive || word.find('\\') != std::string_view::npos;
}

// The host path a DOS-path word names (its last component may not exist
// yet: a file the batch file is to create). A word that is no DOS path, or
// one the mapping cannot place (an unmapped drive, a missing directory), is
// passed as written: the batch file then sees what it was given.
inline std::string HostArgument(std::string_view word) {
  if (!IsDosPath(word)) return std::string(word);
  std::string host_path;
  if (pc::dos::ResolvePath(word, host_path) != 0) return std::string(word);
  return host_path;
}

inline bool IsRunSwitch(std::string_view word) {
  return word == "/C" || word == "/c";
}

// words: the interpreter's arguments (without its own name). On
// kBatchFileMissing, command.script_path holds the name as given.
inline CommandResult ParseCommand(const std::vector<std::string>& words, BatchCommand& command) {
  command = BatchCommand{};
  if (words.size() < 2 || !IsRunSwitch(words[0]) || words[1].empty()) {
    return CommandResult::kUsage;
  }
  std::string host_path;
  pc::host::FileStatus status;
  if (pc::dos::ResolvePath(words[1], host_path) != 0 ||
      pc::host::StatPath(host_path, status) != pc::host::FileError::kNone || !status.is_regular) {
    command.script_path = words[1];
    return CommandResult::kBatchFileMissing;
  }
  command.script_path = std::move(host_path);
  for (std::size_t i = 2; i < words.size(); ++i)
    command.arguments.push_back(HostArgument(words[i]));
  return CommandResult::kOk;
}

}  // namespace batch
