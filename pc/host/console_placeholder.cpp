// Headless console until the terminal renderer lands: nothing is drawn, and
// log lines go to standard error.
#include <cstdio>

#include "pc/host/console.h"

namespace pc::host {
void StartConsole(const ConsoleSetting&, const std::string&) {}
void RefreshConsole(bool) {}
void StopConsole() {}
void LogLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}
bool ConsoleAttached() {
  return false;
}
}  // namespace pc::host
