// Command-line arguments. The tokenizer is the same on every platform; where
// the arguments come from is the platform's (the .inc files at the end).
#include <cstdint>
#include <cstring>

#include "process/process.h"

namespace {

constexpr unsigned Quote = 34;

unsigned Code(char c) { return static_cast<unsigned char>(c); }
[[maybe_unused]] unsigned Code(wchar_t c) { return static_cast<unsigned>(c); }

bool IsSeparator(unsigned code) { return code >= 1 && code <= 32; }

// The tokenizer over either width of the command line: separators skipped,
// pairs of double quotes passed, then the token's characters handed to
// `append`. Returns the position of the character that ended it.
template <typename Char, typename Append>
const Char* ScanCharacters(const Char* at, Append append) {
  for (;;) {
    if (IsSeparator(Code(*at))) {
      ++at;
    } else if (Code(*at) == Quote && Code(at[1]) == Quote) {
      at += 2;
    } else {
      break;
    }
  }
  while (Code(*at) > 32) {
    if (Code(*at) != Quote) {
      append(*at++);
      continue;
    }
    ++at;  // a quoted run: everything up to the next quote, or the end
    while (Code(*at) != 0 && Code(*at) != Quote) append(*at++);
    if (Code(*at) == Quote) ++at;
  }
  return at;
}

}  // namespace

const char* ScanToken(const char* at, CountedString& token, std::uint32_t* fullLength) {
  // A longer token is cut to its first 255 characters; its full length is
  // still counted so that a caller can refuse it.
  std::uint32_t length = 0;
  at = ScanCharacters(at, [&](char c) {
    if (length < CountedStringCapacity) token.Chars[length] = c;
    ++length;
  });
  token.Length = static_cast<std::uint8_t>(length < CountedStringCapacity ? length : CountedStringCapacity);
  if (fullLength != nullptr) *fullLength = length;
  return at;
}

namespace {

// The program's own path, for argument 0.
CountedString ModulePath(std::uint32_t* fullLength) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length >= MAX_PATH) length = MAX_PATH - 1;
  if (fullLength != nullptr) *fullLength = length;
  return ToCounted({path, length});
}

}  // namespace

#if defined(_WIN32)
#include "process/arguments_win32.inc"
#else
#include "process/arguments_posix.inc"
#endif

// The platform gives the arguments as delivered; what the program sees may
// start later, once the leading ones were taken as options.
namespace {

std::int32_t SkippedArguments = 0;

// Index 0, the program itself, never moves; a negative index stays one.
std::int32_t DeliveredIndex(std::int32_t index) {
  if (index < 1) return index;
  if (index > INT32_MAX - SkippedArguments) return -1;
  return index + SkippedArguments;
}

}  // namespace

void SkipArguments(std::int32_t count) {
  if (count > 0) SkippedArguments += count;
}

std::int32_t ArgumentCount() {
  std::int32_t count = DeliveredArgumentCount() - SkippedArguments;
  return count > 0 ? count : 0;
}

CountedString ArgumentAt(std::int32_t index) { return DeliveredArgumentAt(DeliveredIndex(index)); }

bool ArgumentSpeltExactly(std::int32_t index) { return DeliveredArgumentSpeltExactly(DeliveredIndex(index)); }

std::uint32_t ArgumentLength(std::int32_t index) { return DeliveredArgumentLength(DeliveredIndex(index)); }
