#include "console/console_ops.h"

ConsoleOps PlatformConsoleOps() {
  return {::GetStdHandle,
          ::GetConsoleScreenBufferInfo,
          ::ReadConsoleOutputAttribute,
          ::WriteConsoleOutputA,
          ::ScrollConsoleScreenBufferA,
          ::SetConsoleCursorPosition,
          ::MessageBeep,
          ::CreateEventA,
          ::SetEvent,
          ::WaitForSingleObject,
          ::CloseHandle,
          ::StartThread};
}

ConsoleOps ConsoleCalls = PlatformConsoleOps();
