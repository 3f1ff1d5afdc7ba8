// The process's environment: the one place the machine reads it. The
// machine's settings are read from it once, when the program starts
// (pc/machine_settings.h), and handed to the machine as it boots; the
// variables a program asks DOS for (SYSTEM, COMSPEC) and the drive mappings
// are looked up at each request, as DOS reads its environment block, also
// where no machine runs (the batch interpreter).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc::host {

// The value of a variable, nullptr when it is not set; good until the
// environment next changes.
const char* EnvironmentValue(const char* name);

// A variable as it is in the environment: its name and its value.
struct EnvironmentEntry {
  std::string_view name;
  const char* value;  // nullptr for an entry without '=' (never a value)
};

// The variables that begin with `prefix`, in the environment's order, from
// one pass over it; good until the environment next changes.
std::vector<EnvironmentEntry> EnvironmentEntries(std::string_view prefix);

}  // namespace pc::host
