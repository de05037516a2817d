// UTF-8 as the terminal console and its line input meet it: what a byte
// begins, and which decoded points are no character. Depends on nothing, so
// that the platform layer can use it too.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr bool Utf8Continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the character that `byte` begins has: 2 to 4 for a lead
// byte, 1 for any other.
constexpr int Utf8Length(std::uint8_t byte) {
  return byte < 0xC2 || byte > 0xF4 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// The code point's bits in the lead byte of a character of `length` bytes.
constexpr std::uint32_t Utf8LeadBits(std::uint8_t lead, int length) { return lead & (0x7Fu >> length); }

// False for a point that `length` bytes decode to but that is no character:
// an overlong form, a surrogate, or beyond U+10FFFF.
constexpr bool Utf8Valid(std::uint32_t point, int length) {
  return !((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
           (point >= 0xD800 && point <= 0xDFFF));
}

// The length of the character of several bytes at `bytes` (at most `count`
// of them), with its point in `point`; 0 when they begin none.
inline int Utf8Character(const std::uint8_t* bytes, std::size_t count, std::uint32_t& point) {
  if (count == 0) return 0;
  int length = Utf8Length(bytes[0]);
  if (length == 1 || count < static_cast<std::size_t>(length)) return 0;
  point = Utf8LeadBits(bytes[0], length);
  for (int i = 1; i < length; ++i) {
    if (!Utf8Continuation(bytes[i])) return 0;
    point = (point << 6) | (bytes[i] & 0x3F);
  }
  return Utf8Valid(point, length) ? length : 0;
}
