#include "textio/console_device.h"

// The device does not run yet: standard output is a plain file-device stream.
void RefreshCursor(HANDLE) {}
