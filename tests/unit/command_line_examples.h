// The command lines every tokenizer of ours must split alike, with what
// ArgumentCount and ArgumentAt 1 and 2 give for each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CommandLineExample {
  const char* Name;
  // Passed on through c_str(), so a NUL inside it would cut the example short.
  std::string Line;
  // Arguments after the program name: three tokens give 2, and a blank line gives 0, not -1.
  std::int32_t Count;
  // Empty when there is no such argument; an empty token ends the scan, so it can't stand for a
  // real argument.
  std::string First;
  std::string Second;
};

inline const std::vector<CommandLineExample> CommandLineExamples = {
    {"two plain words", "CFGLIFT old.cfg new.cfg", 2, "old.cfg", "new.cfg"},
    {"spaces and tabs around and between", " \t CFGLIFT\t \told.cfg  \t new.cfg\t  ", 2, "old.cfg",
     "new.cfg"},
    {"quoted argument keeps its space", "CFGLIFT \"my old.cfg\" new.cfg", 2, "my old.cfg", "new.cfg"},
    {"quoted program path", "\"C:\\My Tools\\CFGLIFT.EXE\" old.cfg new.cfg", 2, "old.cfg", "new.cfg"},
    {"two quotes alone are no argument", "CFGLIFT \"\" new.cfg", 1, "new.cfg", ""},
    {"only two quotes", "CFGLIFT \"\"", 0, "", ""},
    {"four quotes", "CFGLIFT \"\"\"\"", 0, "", ""},
    {"three quotes then a", "CFGLIFT \"\"\"a\"", 1, "a", ""},
    {"three quotes", "CFGLIFT \"\"\"", 0, "", ""},
    {"quote left open", "CFGLIFT \"old cfg", 1, "old cfg", ""},
    {"quotes inside a word", "CFGLIFT old\"er c\"fg", 1, "older cfg", ""},
    {"two quotes inside a word", "CFGLIFT a\"\"b", 1, "ab", ""},
    {"quote at the end of a word", "CFGLIFT x\"", 1, "x", ""},
    {"quote before a space", "CFGLIFT \" x", 1, " x", ""},
    {"backslash is ordinary", "CFGLIFT \\\"a b\\\"", 1, "\\a b\\", ""},
    {"byte 1 separates", "CFGLIFT a\x01" "b", 2, "a", "b"},
    {"program name alone", "CFGLIFT", 0, "", ""},
};
