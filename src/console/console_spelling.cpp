// Names for the screen: the command line gives them in the ANSI code page,
// while the console shows each cell in its own output code page (the OEM one
// by default), where the same byte is another character.
#include "console/console_device.h"

#include <cstring>

std::uint32_t ConsoleSpelling(const char* ansi, std::uint32_t count, char* shown, std::uint32_t room) {
  if (count > room) count = room;
#if defined(_WIN32)
  UINT page = GetConsoleOutputCP();
  CPINFO form{};
  bool bytesDiffer = page != 0 && page != GetACP() && GetCPInfo(page, &form);
  if (bytesDiffer) {
    wchar_t wide[ConsoleSpellingRoom];
    int characters = MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(count), wide, ConsoleSpellingRoom);
    if (characters > 0 && form.MaxCharSize == 1) {
      // A character that the console's page lacks shows as its look-alike.
      int bytes = WideCharToMultiByte(page, 0, wide, characters, shown, static_cast<int>(room), nullptr, nullptr);
      if (bytes > 0) return static_cast<std::uint32_t>(bytes);
    } else if (characters > 0) {
      // A cell holds one byte: a page of several bytes a character (UTF-8)
      // can show only the ASCII ones.
      std::uint32_t length = 0;
      for (int i = 0; i < characters && length < room; ++i)
        shown[length++] = wide[i] < 128 ? static_cast<char>(wide[i]) : '?';
      return length;
    }
  }
#endif
  std::memcpy(shown, ansi, count);
  return count;
}
