#include "console/console_ops.h"

#if !defined(_WIN32)
#include "platform/posix/terminal_screen.h"
#endif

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
#if defined(_WIN32)
          nullptr,
#else
          posix_layer::FollowConsoleOutput,
#endif
          ::StartThread};
}

ConsoleOps ConsoleCalls = PlatformConsoleOps();
