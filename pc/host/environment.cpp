/*
 * Looks variables up by name with getenv and collects names by prefix from environ, cutting each
 * entry at its '='; nothing is cached between calls.
 */
#include "pc/host/environment.h"

#include <cstdlib>

extern char** environ;

namespace pc::host {

const char* EnvironmentValue(const char* name) {
  return std::getenv(name);
}

std::vector<std::string> EnvironmentNames(std::string_view prefix) {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, prefix.size()) != prefix) continue;
    names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

}  // namespace pc::host
