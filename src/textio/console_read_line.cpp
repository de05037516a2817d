#include "textio/console_device.h"

// The line editor is not built yet: a console-bound reading stream is at
// its end at once. The program never reads ConsoleIn.
std::uint32_t ConsoleReadLine(TextStream& stream) {
  stream.Next = 0;
  stream.Filled = 0;
  return 0;
}
