/*
 * Looks variables up in the live process environment, singly or by prefix; the results point into
 * its own strings, not copies.
 */
#include "pc/host/environment.h"

#include <cstdlib>

extern char** environ;

namespace pc::host {

const char* EnvironmentValue(const char* name) {
  return std::getenv(name);
}

std::vector<EnvironmentEntry> EnvironmentEntries(std::string_view prefix) {
  std::vector<EnvironmentEntry> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, prefix.size()) != prefix) continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      entries.push_back({text, nullptr});
    } else {
      // The first '=' splits: "A=b=c" gives name "A" and value "b=c".
      entries.push_back({text.substr(0, equals), *entry + equals + 1});
    }
  }
  return entries;
}

}  // namespace pc::host
