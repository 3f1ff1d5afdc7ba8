// A directory of a test's own, made fresh under the system's temporary
// directory (TMPDIR when set); the test removes it when it ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qs_test {

// The new directory's path, or "" when none could be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace qs_test
