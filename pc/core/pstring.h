// Counted strings: a length and up to N characters, the text type of the
// program. Anything that would make one longer than N is cut at N. A counted
// string read from a record is cut to the room of its field, so a length
// byte larger than the field never leads to a read past it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pc {

template <std::size_t N>
class CountedString {
  static_assert(N >= 1 && N <= 255);

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr CountedString() = default;
  constexpr CountedString(std::string_view text) { assign(text); }  // NOLINT: implicit on purpose
  constexpr CountedString(const char* text) : CountedString(std::string_view(text)) {}
  template <std::size_t M>
  constexpr CountedString(const CountedString<M>& other) {  // NOLINT
    assign(other.view());
  }

  constexpr void assign(std::string_view text) {
    length_ = static_cast<uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), length_, chars_.data());
  }
  constexpr std::size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr std::string_view view() const { return {chars_.data(), length_}; }
  // A copy as a std::string (for tests and their messages).
  std::string str() const { return std::string(view()); }
  constexpr char operator[](std::size_t i) const { return chars_[i]; }
  constexpr char& operator[](std::size_t i) { return chars_[i]; }
  constexpr char back() const { return chars_[length_ - 1]; }
  constexpr const char* data() const { return chars_.data(); }

  constexpr CountedString& append(std::string_view text) {
    std::size_t room = N - length_;
    std::size_t take = std::min(room, text.size());
    std::copy_n(text.data(), take, chars_.data() + length_);
    length_ = static_cast<uint8_t>(length_ + take);
    return *this;
  }
  constexpr CountedString& push_back(char c) {
    if (length_ < N) chars_[length_++] = c;
    return *this;
  }
  constexpr void pop_back() {
    if (length_ > 0) --length_;
  }
  constexpr void resize(std::size_t n, char fill = ' ') {
    n = std::min(n, N);
    for (std::size_t i = length_; i < n; ++i) chars_[i] = fill;
    length_ = static_cast<uint8_t>(n);
  }
  constexpr void clear() { length_ = 0; }

  constexpr CountedString& operator+=(std::string_view text) { return append(text); }
  constexpr CountedString& operator+=(char c) { return push_back(c); }

  friend constexpr bool operator==(const CountedString& a, std::string_view b) {
    return a.view() == b;
  }
  template <std::size_t M>
  friend constexpr bool operator==(const CountedString& a, const CountedString<M>& b) {
    return a.view() == b.view();
  }

  // Reads a counted string stored at `field` with `room` bytes after the
  // length byte; the length is cut to both the room and N.
  static CountedString FromField(const uint8_t* field, std::size_t room) {
    CountedString s;
    std::size_t n = std::min<std::size_t>({field[0], room, N});
    s.length_ = static_cast<uint8_t>(n);
    std::memcpy(s.chars_.data(), field + 1, n);
    return s;
  }
  // Stores into a field of `room` bytes after the length byte, cut to room.
  void ToField(uint8_t* field, std::size_t room) const {
    std::size_t n = std::min<std::size_t>(length_, room);
    field[0] = static_cast<uint8_t>(n);
    std::memcpy(field + 1, chars_.data(), n);
  }

 private:
  uint8_t length_ = 0;
  // Only the first length_ characters are ever read, so the rest are left
  // as they are: the program makes many short-lived texts.
  std::array<char, N> chars_;
};

template <std::size_t N>
CountedString<N> operator+(CountedString<N> a, std::string_view b) {
  a.append(b);
  return a;
}

using Text255 = CountedString<255>;

}  // namespace pc
