#include "process/interrupts.h"

bool (*BreakCallback)() = nullptr;

// Until the events are routed, the platform's default action applies to all.
void InstallInterruptHandling() {}
