// Interrupt keys and the other console control events.
#pragma once

// The console device's answer to whether an interrupt may be ignored: true
// swallows it, false lets it end the program. Empty until the device fills it.
extern bool (*BreakCallback)();

// Routes the console's control events through BreakCallback; called once by
// the console device's start-up, after it has filled the slot.
void InstallInterruptHandling();
