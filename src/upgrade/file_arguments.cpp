// The file names of a run over many files, as the command line gives them.
#include <cstring>

#include "process/process.h"
#include "upgrade/in_place_run.h"

#if defined(_WIN32)
#include "upgrade/file_arguments_win32.inc"
#else
#include "upgrade/file_arguments_posix.inc"
#endif
