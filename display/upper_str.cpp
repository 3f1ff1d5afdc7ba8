// UpperStr: the board compares names and keywords without regard to the case
// of a-z only; every other byte, accented letters included, stays as it is.
#include "display/output.h"

Text255 UpperStr(const Text255& text) {
  Text255 upper = text;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char c = upper[i];
    if (c >= 'a' && c <= 'z') upper[i] = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}
