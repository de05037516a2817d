// Which starts of a file read as the 1.20 layout already.
#include <gtest/gtest.h>

#include <string>

#include "upgrade/converted_layout.h"

namespace {

struct Row {
  const char* Name;
  std::string Start;
  bool Whole;  // the start is the whole file
  bool Converted;
};

bool Looks(const Row& row) {
  return LooksConverted(reinterpret_cast<const std::uint8_t*>(row.Start.data()), row.Start.size(), row.Whole);
}

TEST(ConvertedLayout, Table) {
  const std::string record = "key\r\nvalue\r\n23\r\n";
  const Row rows[] = {
      // What a first run leaves.
      {"one record", record, true, true},
      {"one record of empty lines", "\r\n\r\n23\r\n", true, true},
      {"three records", record + record + record, true, true},
      {"nine lines, then more", record + record + record + "anything", false, true},
      {"a window that ends inside a record", record + "key\r\nval", false, true},
      // What a 1.11 file looks like, even close to it.
      {"empty file", "", true, false},
      {"two lines", "key\r\nvalue\r\n", true, false},
      {"LF line ends", "key\nvalue\n23\n", true, false},
      {"third line not 23", "key\r\nvalue\r\n24\r\n", true, false},
      {"23 with a space", "key\r\nvalue\r\n23 \r\n", true, false},
      {"sixth line not 23", record + "a\r\nb\r\nc\r\n", true, false},
      {"a file that ends inside its second record", record + "a\r\n", true, false},
      {"a last line without line end", record + "a", true, false},
      {"a CR inside a line", "k\rey\r\nvalue\r\n23\r\n", true, false},
      {"a Ctrl-Z in a line", "k\x1a\r\nvalue\r\n23\r\n", true, false},
      {"a line of 256 bytes", std::string(256, 'x') + "\r\nvalue\r\n23\r\n", true, false},
  };
  for (const Row& row : rows) EXPECT_EQ(Looks(row), row.Converted) << row.Name;
  EXPECT_TRUE(Looks({"a line of 255 bytes", std::string(255, 'x') + "\r\nv\r\n23\r\n", true, true}));
}

// Whether more bytes could change the answer: a reader of a console or a
// pipe stops waiting for them once they cannot.
TEST(ConvertedLayout, DecidedBeforeTheWindowIsFull) {
  const std::string record = "key\r\nvalue\r\n23\r\n";
  const struct {
    const char* Name;
    std::string Start;
    bool Decided;
  } rows[] = {
      {"nothing yet", "", false},
      {"a line begun", "ke", false},
      {"a line and its CR", "key\r", false},
      {"two records", record + record, false},
      {"a line of 255 bytes and its CR", std::string(255, 'x') + "\r", false},
      {"nine lines", record + record + record, true},
      {"an LF line end", "key\n", true},
      {"third line not 23", "key\r\nvalue\r\n24\r\n", true},
      {"a Ctrl-Z in a line begun", "key\r\nva\x1a", true},
      {"a CR inside a line begun", "k\rey", true},
      {"a line begun past 255 bytes", std::string(256, 'x'), true},
  };
  for (const auto& row : rows) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.Start.data());
    EXPECT_EQ(LayoutDecided(bytes, row.Start.size()), row.Decided) << row.Name;
    // Decided means that no further byte changes what the check says.
    if (row.Decided) {
      std::string more = row.Start + "23\r\n" + record;
      EXPECT_EQ(LooksConverted(reinterpret_cast<const std::uint8_t*>(more.data()), more.size(), false),
                LooksConverted(bytes, row.Start.size(), false))
          << row.Name;
    }
  }
}

}  // namespace
