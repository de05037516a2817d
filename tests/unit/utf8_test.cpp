// The UTF-8 rules that the terminal console's cells, its following of
// others' bytes and the line input's rub-out share.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "textio/utf8.h"

namespace {

TEST(Utf8Table, CharacterOfSeveralBytes) {
  struct Row {
    const char* Name;
    std::string Bytes;
    int Length;  // 0: no character of several bytes
    std::uint32_t Point;
  };
  // The refused rows sit just past a limit: C1 BF would give 0x7F, E0 9F BF 0x7FF and F0 8F BF BF
  // 0xFFFF, each the highest point that fits in one byte fewer; ED A0 80 would give D800, and F4
  // 90 80 80 0x110000.
  const Row rows[] = {
      {"ASCII", "a", 0, 0},
      {"two bytes", "\xC3\xA9", 2, 0xE9},
      {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"the last point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"only the first character", "\xC3\xA9z", 2, 0xE9},
      {"overlong two bytes", "\xC1\xBF", 0, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"no lead byte", "\xF5\x80\x80\x80", 0, 0},
      {"a continuation first", "\x80\x80", 0, 0},
      {"cut short", "\xE2\x82", 0, 0},
      {"a broken continuation", "\xE2\x82z", 0, 0},
      {"nothing", "", 0, 0},
  };
  for (const Row& row : rows) {
    std::uint32_t point = 0;
    // The size goes along so that E2 82 counts as cut short; the empty row passes size 0.
    int length = Utf8Character(reinterpret_cast<const std::uint8_t*>(row.Bytes.data()), row.Bytes.size(), point);
    EXPECT_EQ(length, row.Length) << row.Name;
    // Where the length is 0, the table makes no claim about the point, not even for ASCII.
    if (row.Length != 0) {
      EXPECT_EQ(point, row.Point) << row.Name;
    }
  }
}

}  // namespace
