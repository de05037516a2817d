// Command-line tokens. The Windows argument operations scan the one command
// line anew on every call; the helpers below do exactly that over a given
// line, so every row checks ScanToken the way ArgumentCount and ArgumentAt
// use it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line_examples.h"
#include "process/process.h"

namespace {

std::int32_t CountOf(const char* line) {
  std::int32_t tokens = 0;
  CountedString token;
  for (;;) {
    line = ScanToken(line, token);
    if (token.Length == 0) break;
    ++tokens;
  }
  return tokens > 0 ? tokens - 1 : 0;
}

// Token `index`, the program name being token 0; the first empty token ends
// the list.
std::string TokenAt(const char* line, std::int32_t index) {
  CountedString token;
  if (index < 0) return "";
  for (std::int32_t n = 0;; ++n) {
    line = ScanToken(line, token);
    if (n == index || token.Length == 0) return std::string(token.View());
  }
}

using Row = CommandLineExample;

const std::vector<Row> Rows = [] {
  std::vector<Row> rows = CommandLineExamples;
  rows.insert(rows.end(), {
    {"other control characters separate, 127 does not", "CFGLIFT\r\na\x1f\x7f" "b", 2, "a",
     "\x7f" "b"},
    {"high bytes are ordinary", "CFGLIFT \xe9t\xe9 \x80", 2, "\xe9t\xe9", "\x80"},
    {"empty command line", "", 0, "", ""},
    {"blank command line", " \t ", 0, "", ""},
  });
  return rows;
}();

TEST(Arguments, ExampleTable) {
  for (const Row& row : Rows) {
    SCOPED_TRACE(row.Name);
    const char* line = row.Line.c_str();
    EXPECT_EQ(CountOf(line), row.Count);
    EXPECT_EQ(TokenAt(line, 1), row.First);
    EXPECT_EQ(TokenAt(line, 2), row.Second);
    EXPECT_EQ(TokenAt(line, row.Count + 1), "") << "past the last argument";
    EXPECT_EQ(TokenAt(line, row.Count + 5), "");
    EXPECT_EQ(TokenAt(line, -1), "");
  }
}

// Where each token ends: the byte that ended it is not consumed, and the end
// of the string is never passed.
TEST(Arguments, ScanTokenStopsAtTheEndingByte) {
  struct Stop {
    std::string Line;
    std::string Token;
    std::size_t End;
  };
  const Stop stops[] = {
      {"ab cd", "ab", 2},
      {"  ab\tcd", "ab", 4},
      {"\"\"\"\" ab", "ab", 7},
      {"\"a b\"c d", "a bc", 6},
      {"\"open", "open", 5},
      {"x\"", "x", 2},
      {"\"", "", 1},
      {"", "", 0},
      {"   ", "", 3},
  };
  for (const Stop& stop : stops) {
    CountedString token = ToCounted("stale");
    const char* end = ScanToken(stop.Line.c_str(), token);
    EXPECT_EQ(std::string(token.View()), stop.Token) << stop.Line;
    EXPECT_EQ(static_cast<std::size_t>(end - stop.Line.c_str()), stop.End) << stop.Line;
  }
}

TEST(Arguments, LongTokenGivesItsFirst255Characters) {
  std::string word;
  for (int i = 0; i < 300; ++i) word += static_cast<char>('a' + i % 26);
  for (const std::string& line : {"CFGLIFT " + word + " next", "CFGLIFT \"" + word + "\" next"}) {
    CountedString token;
    std::uint32_t full = 0;
    const char* at = ScanToken(line.c_str(), token, &full);
    at = ScanToken(at, token, &full);
    EXPECT_EQ(std::string(token.View()), word.substr(0, 255));
    EXPECT_EQ(full, 300u);
    ScanToken(at, token, &full);
    EXPECT_EQ(std::string(token.View()), "next") << "scanning goes on behind the long token";
    EXPECT_EQ(full, 4u);
  }
  CountedString token;
  std::uint32_t full = 0;
  ScanToken(std::string(255, 'z').c_str(), token, &full);
  EXPECT_EQ(token.Length, 255);
  EXPECT_EQ(full, 255u);
}

TEST(Arguments, IndexZeroIsTheExecutablesFullPath) {
  std::string path(ArgumentAt(0).View());
  ASSERT_FALSE(path.empty());
#if defined(_WIN32)
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path.substr(1, 2), ":\\") << "a drive and its root: " << path;
#else
  EXPECT_EQ(path.front(), '/');
#endif
  EXPECT_NE(path.find("unit_tests"), std::string::npos) << path;
  EXPECT_EQ(ArgumentLength(0), path.size());
}

}  // namespace
