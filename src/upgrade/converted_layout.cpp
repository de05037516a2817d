// A file that a first run has converted already: converting it again would
// turn each of its records into two garbled ones.
#include "upgrade/converted_layout.h"

#include <string_view>

namespace {

constexpr int LinesLookedAt = 9;
constexpr std::size_t LineLimit = 255;
constexpr char CtrlZ = 26;

// The start's whole lines as the layout reads them, up to the ninth: how many
// keep to it, where the next begins, and whether one broke it.
struct LineReading {
  int Lines = 0;
  std::size_t Next = 0;
  bool Broken = false;
};

LineReading ReadLines(std::string_view text) {
  LineReading reading;
  while (reading.Lines < LinesLookedAt) {
    std::size_t end = text.find('\n', reading.Next);
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(reading.Next, end - reading.Next);
    if (line.empty() || line.back() != '\r') return {reading.Lines, reading.Next, true};
    line.remove_suffix(1);
    if (line.size() > LineLimit || line.find('\r') != line.npos || line.find(CtrlZ) != line.npos ||
        ((reading.Lines + 1) % 3 == 0 && line != "23"))
      return {reading.Lines, reading.Next, true};
    ++reading.Lines;
    reading.Next = end + 1;
  }
  return reading;
}

std::string_view TextOf(const std::uint8_t* bytes, std::size_t count) {
  return {reinterpret_cast<const char*>(bytes), count};
}

}  // namespace

bool LooksConverted(const std::uint8_t* bytes, std::size_t count, bool whole) {
  LineReading reading = ReadLines(TextOf(bytes, count));
  if (reading.Broken || reading.Lines < 3) return false;
  if (whole && reading.Lines < LinesLookedAt) return reading.Next == count && reading.Lines % 3 == 0;
  return true;
}

bool LayoutDecided(const std::uint8_t* bytes, std::size_t count) {
  std::string_view text = TextOf(bytes, count);
  LineReading reading = ReadLines(text);
  if (reading.Broken || reading.Lines == LinesLookedAt) return true;
  // The line begun last can break the layout already, before its end comes.
  std::string_view begun = text.substr(reading.Next);
  if (!begun.empty() && begun.back() == '\r') begun.remove_suffix(1);
  return begun.size() > LineLimit || begun.find('\r') != begun.npos || begun.find(CtrlZ) != begun.npos;
}
