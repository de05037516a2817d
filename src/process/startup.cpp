// The start-up sequence: each step needs the one before it.
#include "process/process.h"
#include "process/thread_data.h"
#include "console/console_device.h"
#include "textio/text_stream.h"

#if !defined(_WIN32)
void KeepDeliveredArguments(int argc, char** argv);
#endif

// On Windows the arguments are read from the command line on every use.
void StartProcess([[maybe_unused]] int argc, [[maybe_unused]] char** argv, void (*program)()) {
#if !defined(_WIN32)
  KeepDeliveredArguments(argc, argv);
#endif

  // 1. Core preparation: the main thread's own storage and number, so that
  //    it has a PendingIoError of 0 before any text operation. The fault
  //    handler goes on last, around everything that follows.
  PrepareThreadStorage();
  CurrentThreadNumber();
  // Lives in this frame, which never returns, so it stays in force through
  // termination too.
  EXCEPTION_REGISTRATION_RECORD faultRegistration;
  InstallFaultHandler(faultRegistration);

  // 2. The standard streams on the standard handles, with CloseStandardStreams
  //    as the last exit handler; then the floating-point unit's start state.
  OpenStandardStreams();
  ResetFloatingPoint();

  // 3. The console device takes the standard streams over; its cursor
  //    thread's exit handler goes in front of CloseStandardStreams. Nothing
  //    has been written since step 2, so the rebinding loses nothing.
  ConsoleStartup();

  // 4. The program; it ends the process itself.
  program();
  Terminate(0);
}
