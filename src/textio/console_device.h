// The console device as the rest of the runtime sees it.
#pragma once

#include "platform/win32.h"

// Re-reads the console cursor after text went to the console through `handle`,
// so that later messages do not overwrite it. Does nothing while the device's
// cursor thread is not running.
void RefreshCursor(HANDLE handle);
