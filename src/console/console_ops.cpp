#include "console/console_ops.h"

#if defined(_WIN32)

namespace {

// USER32 is loaded at the first bell, not with the program: a console
// program that imports it starts a good deal slower (under wine by tens of
// milliseconds, more than a whole run of a typical file takes).
BOOL WINAPI MessageBeepOnDemand(UINT type) {
  using Beep = BOOL(WINAPI*)(UINT);
  static const Beep beep = [] {
    HMODULE user32 = LoadLibraryA("user32.dll");
    if (user32 == nullptr) return Beep{nullptr};
    // (through the one function type that converts to any other unremarked)
    return reinterpret_cast<Beep>(reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBeep")));
  }();
  return beep != nullptr && beep(type);
}

}  // namespace

#endif

ConsoleOps PlatformConsoleOps() {
  return {::GetStdHandle,
          ::GetConsoleScreenBufferInfo,
          ::GetConsoleMode,
          ::ReadConsoleOutputAttribute,
          ::WriteConsoleOutputA,
          ::ScrollConsoleScreenBufferA,
          ::SetConsoleCursorPosition,
#if defined(_WIN32)
          MessageBeepOnDemand,
#else
          ::MessageBeep,
#endif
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
