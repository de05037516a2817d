// Numbers as decimal characters, for the streams, the messages, the fault
// report and the terminal's control sequences alike. Depends on nothing, so
// that the platform layer can use it too.
#pragma once

#include <cstdint>

// The digits of `magnitude`, most significant first, without leading zeros
// (0 gives one digit), into `digits` (room for 10 or 20); returns their count.
// Templated so that a 32-bit number is never divided as a 64-bit one.
template <typename Unsigned>
inline std::uint32_t FormatDigits(Unsigned magnitude, char* digits) {
  std::uint32_t length = 1;
  for (Unsigned rest = magnitude; rest >= 10; rest /= 10) ++length;
  for (std::uint32_t i = length; i != 0; magnitude /= 10) digits[--i] = static_cast<char>('0' + magnitude % 10);
  return length;
}

// Decimal characters of `value` into `digits` (room for 11); returns their count.
inline std::uint32_t FormatDecimal(std::int32_t value, char* digits) {
  // The magnitude as unsigned, so that the most negative value has one.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                      : static_cast<std::uint32_t>(value);
  if (value < 0) *digits++ = '-';
  return FormatDigits(magnitude, digits) + (value < 0 ? 1 : 0);
}
