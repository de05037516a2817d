// The options print plain lines through the standard output handle, not into
// the console's cells, so that a pipe or a file receives them as well.
#include "upgrade/options.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "process/process.h"
#include "textio/text_stream.h"
#include "upgrade/in_place_run.h"
#include "upgrade/messages.h"

#ifndef CFGLIFT_VERSION
#error "CFGLIFT_VERSION must name the project's version"
#endif

namespace {

// One list of lines from several, put together at compile time.
template <std::size_t... N>
constexpr auto Concatenated(const std::string_view (&... parts)[N]) {
  std::array<std::string_view, (N + ...)> lines{};
  auto next = lines.begin();
  ((next = std::copy(std::begin(parts), std::end(parts), next)), ...);
  return lines;
}

constexpr std::string_view UsageLines[] = {"", UsageLine, ""};

constexpr std::string_view OptionLines[] = {
    "  OLD NEW                convert OLD into NEW (NEW is created, or emptied)",
    "  OLD                    write the converted records to standard output",
    "  --in-place FILE...     upgrade each FILE in its place (also -i)",
    "  -i --backup FILE...    the same, keeping each FILE's old bytes as FILE.bak",
    "  --check FILE...        tell each FILE's layout and warnings; change nothing",
    "  --help, -h, /?         show this help",
    "  --version              show the version",
    "  --                     end the options: the next argument is a file",
    "",
    "Exit codes: 0 done, 1 the upgrade failed (of a file at least), 200 and above",
    "a fault; --check: 0 all in the 1.20 layout, 1 some to upgrade, 2 unreadable.",
};

// The banner and the usage line as the run shows them, then the options.
constexpr auto HelpLines = Concatenated(BannerLines, UsageLines, OptionLines);

constexpr std::array<std::string_view, 1> VersionLines = {"cfglift " CFGLIFT_VERSION};

constexpr std::size_t TextCapacity = 1536;

template <std::size_t N>
constexpr std::size_t TextLength(const std::array<std::string_view, N>& lines) {
  std::size_t length = 0;
  for (std::string_view line : lines) length += line.size() + PlainLineEnd.size();
  return length;
}
static_assert(TextLength(HelpLines) <= TextCapacity && TextLength(VersionLines) <= TextCapacity);

// The whole text in one write, so that lines from elsewhere cannot come
// between them in a pipe. A standard output that refuses it ends the run with
// 1, as a failed upgrade does: the caller asked for text and got none.
template <std::size_t N>
[[noreturn]] void PrintAndEnd(const std::array<std::string_view, N>& lines) {
  char text[TextCapacity];
  std::size_t length = 0;
  for (std::string_view line : lines) {
    for (std::string_view part : {line, PlainLineEnd}) {
      std::memcpy(text + length, part.data(), part.size());
      length += part.size();
    }
  }
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  Terminate(WriteHandle(output, text, static_cast<std::uint32_t>(length)) == 0 ? 0 : 1);
}

bool Is(const CountedString& argument, std::string_view option) { return argument.View() == option; }

// A name that the ANSI code page cannot spell arrives as a look-alike, which
// may name, or as a pattern match, other files: a run over many files is
// refused whole before it touches any, with `code` (that run's "failed").
void RefuseNamesNotSpelt(std::int32_t code) {
  for (std::int32_t i = 1; i <= ArgumentCount(); ++i) {
    if (ArgumentSpeltExactly(i)) continue;
    ShowNameNotAnsi(i);
    Terminate(code);
  }
}

// Takes `--` off, when it is the next argument.
void TakeEndOfOptions() {
  if (ArgumentCount() != 0 && Is(ArgumentAt(1), "--")) SkipArguments(1);
}

}  // namespace

void TakeOptions() {
  if (ArgumentCount() == 0) return;
  CountedString first = ArgumentAt(1);
  if (Is(first, "--in-place") || Is(first, "-i")) {
    SkipArguments(1);
    bool backup = ArgumentCount() != 0 && Is(ArgumentAt(1), "--backup");
    if (backup) SkipArguments(1);
    TakeEndOfOptions();
    RefuseNamesNotSpelt(1);
    InPlaceRun(backup);
  }
  if (Is(first, "--check")) {
    SkipArguments(1);
    TakeEndOfOptions();
    RefuseNamesNotSpelt(2);  // as for a file that cannot be read
    CheckRun();
  }
  if (Is(first, "--help") || Is(first, "-h") || Is(first, "/?")) {
    PrintAndEnd(HelpLines);
  }
  if (Is(first, "--version")) PrintAndEnd(VersionLines);
  if (Is(first, "--")) SkipArguments(1);
}
