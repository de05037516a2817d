// Interrupt keys and the other console control events.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// The console device's answer to whether an interrupt may be ignored: true
// swallows it, false lets it end the program. Empty until the device fills it.
extern bool (*BreakCallback)();

// Routes the console's control events through BreakCallback; called once by
// the console device's start-up, after it has filled the slot. A callback
// that only reads flags is signal-safe, and may then answer in the signal
// handler itself (AddSignalSafeCtrlHandler).
void InstallInterruptHandling(bool callbackSignalSafe);

// TRUE (the event is handled and ignored) exactly when BreakCallback is
// filled and answers true; FALSE leaves the event to the platform's default.
BOOL WINAPI InterruptHandler(DWORD event);

// A fault filter: ExceptionContinueSearch for STATUS_CONTROL_C_EXIT when
// interrupts are ignored, else 0.
std::int32_t InterruptFilter(EXCEPTION_RECORD* record, LPVOID frame, CONTEXT* context, LPVOID dispatcherContext);
