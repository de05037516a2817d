// A file that a first run has converted already: converting it again would
// turn each of its records into two garbled ones.
#include "upgrade/converted_layout.h"

#include <string_view>

namespace {

constexpr int LinesLookedAt = 9;
constexpr std::size_t LineLimit = 255;
constexpr char CtrlZ = 26;

}  // namespace

bool LooksConverted(const std::uint8_t* bytes, std::size_t count, bool whole) {
  std::string_view text(reinterpret_cast<const char*>(bytes), count);
  int lines = 0;
  std::size_t start = 0;
  while (lines < LinesLookedAt) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    if (end == start || text[end - 1] != '\r') return false;
    std::string_view line = text.substr(start, end - 1 - start);
    if (line.size() > LineLimit || line.find('\r') != line.npos || line.find(CtrlZ) != line.npos) return false;
    ++lines;
    if (lines % 3 == 0 && line != "23") return false;
    start = end + 1;
  }
  if (lines < 3) return false;
  if (whole && lines < LinesLookedAt) return start == count && lines % 3 == 0;
  return true;
}
