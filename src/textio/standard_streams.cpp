#include "process/process.h"
#include "textio/text_stream.h"

TextStream ConsoleIn;
TextStream ConsoleOut;

// Neither open can fail: binding a standard handle opens nothing.
void OpenStandardStreams() {
  CountedString standardHandle;
  AssignStream(ConsoleIn, standardHandle);
  OpenForReading(ConsoleIn);
  AssignStream(ConsoleOut, standardHandle);
  CreateForWriting(ConsoleOut);
  CurrentExitHandler = CloseStandardStreams;
}

void CloseStandardStreams() {
  CloseStream(ConsoleIn);
  CloseStream(ConsoleOut);
}
