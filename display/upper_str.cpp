/*
 * Changes a copy byte by byte, so the caller's text stays as it was.
 */
#include "display/upper_str.h"

Text255 UpperStr(const Text255& text) {
  Text255 upper = text;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char c = upper[i];
    if (c >= 'a' && c <= 'z') upper[i] = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}
