/*
 * Builds the table of platform calls that the console device starts with in ConsoleCalls.
 */
#include "console/console_ops.h"

ConsoleOps PlatformConsoleOps() {
  // Filled by position, so the order must match the fields of ConsoleOps; the null on Windows
  // keeps StartThread out of FollowOutput's slot.
  return {::GetStdHandle,
          ::GetConsoleScreenBufferInfo,
          ::GetConsoleMode,
          ::ReadConsoleOutputAttribute,
          ::WriteConsoleOutputA,
          ::ScrollConsoleScreenBufferA,
          ::SetConsoleCursorPosition,
          ::MessageBeep,
          ::CreateEventA,
          ::SetEvent,
          ::WaitForSingleObject,
          ::CloseHandle,
#if defined(_WIN32)
          nullptr,
#else
          ::FollowConsoleOutput,
#endif
          ::StartThread};
}

ConsoleOps ConsoleCalls = PlatformConsoleOps();
