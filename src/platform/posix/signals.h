// Internal to the POSIX layer: every signal disposition the layer sets, and
// the one way a signal ends the process.
#pragma once

#include <csignal>

namespace posix_layer {

// A write that the kernel would answer with SIGPIPE or SIGXFSZ fails with
// its error number instead.
void IgnoreWriteSignals();

// The fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL) go to `handler`, on
// the thread's alternate stack.
void RouteFaultSignals(void (*handler)(int, siginfo_t*, void*));

// The console control signals go to `handler`, except one that was ignored
// when the process started: nohup, or a shell's background job, has decided
// that it must not end the program.
void RouteControlSignals(const int* signals, int count, void (*handler)(int));

// While the terminal is taken over, a signal that would end the process by
// its default action gives the terminal back first.
void GuardTerminalSignals(bool guarded);

// Ends the process by `signal`'s default action, from the calling thread,
// after giving back a terminal mode the run set. Async-signal-safe.
[[noreturn]] void DieOfSignal(int signal);

}  // namespace posix_layer
