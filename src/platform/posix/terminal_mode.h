// Internal to the POSIX layer: the terminal's mode while the console input
// reads single keys from it, and its return to the mode it was found in.
#pragma once

#include <termios.h>

#include "platform/win32.h"

namespace posix_layer {

// Takes the terminal on `fd` into single-key input without echo (CR stays
// CR, Ctrl-S, Ctrl-Q and Ctrl-Z are plain keys); with `interruptKeys`, Ctrl-C
// and Ctrl-\ still raise their signals. While it is taken over, the
// interrupt and fault signals give it back first. Returns 0 or an errno value.
int TakeOverTerminal(int fd, bool interruptKeys);

// Gives the terminal back and lets the signals go their own way again.
void GiveBackTerminal();

// The mode of the terminal on `fd` as a reader of it sees it: the taken-over
// mode while it is taken over. Returns 0 or an errno value.
int TerminalModeOf(int fd, termios& mode);

// tcsetattr with SIGTTOU blocked: a background process that changes the
// terminal's mode is stopped unless it blocks it. Async-signal-safe; returns
// what tcsetattr returns, with its errno.
int SetModeUnstopped(int fd, const termios& mode);

// Puts the terminal back into the mode it had before it was taken over; does
// nothing when it is not taken over. Async-signal-safe: a fault or interrupt
// handler may call it on its way out of the process. A process that is not
// in the terminal's foreground is not stopped by it.
void RestoreTerminalMode();

}  // namespace posix_layer
