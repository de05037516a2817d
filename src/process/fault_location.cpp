#include "process/fault_location.h"

// No table is built into the program yet: no address has a location.
bool FindFaultLocation(std::uintptr_t, FaultLocation&) { return false; }
