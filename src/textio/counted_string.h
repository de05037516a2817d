// A string of at most 255 single-byte characters behind a length byte: the
// form of every line, name, argument and message of the system.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

constexpr std::uint32_t CountedStringCapacity = 255;

struct CountedString {
  std::uint8_t Length = 0;
  char Chars[CountedStringCapacity];

  std::string_view View() const { return {Chars, Length}; }
};

// The first 255 characters of `text`.
inline CountedString ToCounted(std::string_view text) {
  CountedString result;
  std::size_t length = text.size() < CountedStringCapacity ? text.size() : CountedStringCapacity;
  std::memcpy(result.Chars, text.data(), length);
  result.Length = static_cast<std::uint8_t>(length);
  return result;
}

// Appends as much of `text` as still fits.
inline void AppendCounted(CountedString& to, std::string_view text) {
  std::size_t room = CountedStringCapacity - to.Length;
  std::size_t length = text.size() < room ? text.size() : room;
  std::memcpy(to.Chars + to.Length, text.data(), length);
  to.Length = static_cast<std::uint8_t>(to.Length + length);
}
