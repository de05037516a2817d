// Interrupt keys and the console's other control events: all are answered
// by the console device's BreakCallback.
#include "process/interrupts.h"

#include "process/process.h"

bool (*BreakCallback)() = nullptr;

namespace {

bool BreakIgnored() {
  bool (*callback)() = BreakCallback;
  return callback != nullptr && callback();
}

}  // namespace

// Runs on the platform's own thread, concurrently with the program, or, with
// a signal-safe callback, in the signal handler itself; the event's kind
// makes no difference.
BOOL WINAPI InterruptHandler(DWORD) {
  return BreakIgnored() ? TRUE : FALSE;
}

// An interrupt that reaches us as an exception is left to the platform, with
// no report, when interrupts are to be ignored.
std::int32_t InterruptFilter(EXCEPTION_RECORD* record, LPVOID, CONTEXT*, LPVOID) {
  return record->ExceptionCode == STATUS_CONTROL_C_EXIT && BreakIgnored() ? ExceptionContinueSearch : 0;
}

void InstallInterruptHandling(bool callbackSignalSafe) {
  AddFaultFilter(InterruptFilter);
  if (callbackSignalSafe) {
    AddSignalSafeCtrlHandler(InterruptHandler);
  } else {
    SetConsoleCtrlHandler(InterruptHandler, TRUE);
  }
}
