// Reads lines from ConsoleIn through the console line editor and records
// every line exactly as the editor handed it over.
//
//   line_reader RECORD [eof]
//
// RECORD receives the bytes of each line as delivered; "eof" turns EndOfInput
// on, so that Ctrl-Z ends the input and the program ends normally. Two keys
// end it otherwise, from inside the line, with the terminal taken over: ` (a
// fault raised by the runtime) and ~ (a processor fault); ^ makes a
// processor fault on a thread that has no exception handling of its own.
//
// RECORD.mode receives the console's input mode as the program sees it: at
// the start, while the first line is read, and from the last exit handler to
// run. Where a console host sets the terminal for its own reading (wine), the
// terminal does not show the console mode, and this does.
#include <cstdint>
#include <cstdio>
#include <string>

#include "process/process.h"
#include "console/console_device.h"
#include "console/console_input.h"
#include "textio/text_stream.h"

namespace {

std::FILE* Record = nullptr;
std::FILE* Modes = nullptr;

void NoteMode(const char* when) {
  DWORD mode = 0;
  if (ConsoleInputOps.GetConsoleMode(ConsoleInputOps.Input, &mode)) {
    std::fprintf(Modes, "%s %lx\n", when, static_cast<unsigned long>(mode));
  } else {
    std::fprintf(Modes, "%s none\n", when);
  }
  std::fflush(Modes);
}

std::uint32_t RecordedReadLine(TextStream& stream) {
  std::uint32_t result = ConsoleReadLine(stream);
  std::fwrite(stream.Buffer, 1, stream.Filled, Record);
  std::fflush(Record);
  return result;
}

// Hidden from the compiler, so that the store below is a real one.
int* volatile Unmapped = reinterpret_cast<int*>(std::uintptr_t{16});

// A thread started straight on the platform: no fault handler, no dispatch
// stack; its fault takes the signal's default action.
DWORD WINAPI FaultWithoutHandler(LPVOID) {
  *Unmapped = 1;
  return 0;
}

// The echo still goes through the console device.
void EchoWithFaultKeys(const void* bytes, std::uint32_t count) {
  static bool noted = false;
  if (!noted) {
    noted = true;
    NoteMode("reading");
  }
  auto* chars = static_cast<const std::uint8_t*>(bytes);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (chars[i] == '`') RaiseFault(216, 1);
    if (chars[i] == '~') *Unmapped = 1;
    if (chars[i] == '^') {
      HANDLE thread = CreateThread(nullptr, 0, FaultWithoutHandler, nullptr, 0, nullptr);
      WaitForSingleObject(thread, INFINITE);
    }
  }
  ConsoleWrite(bytes, count);
}

void WriteLine(const char* text) {
  WriteText(ConsoleOut, ToCounted(text), 0);
  WriteLineEnd(ConsoleOut);
}

void Program() {
  std::string recordName(ArgumentAt(1).View());
  Record = std::fopen(recordName.c_str(), "wb");
  if (Record == nullptr) Terminate(2);
  Modes = std::fopen((recordName + ".mode").c_str(), "wb");
  if (Modes == nullptr) Terminate(2);
  NoteMode("start");
  // Before the first line, so that it runs after the line input's own.
  RegisterExitHandler([] { NoteMode("end"); });
  EndOfInput = ArgumentAt(2).View() == "eof" ? 1 : 0;

  // ConsoleIn as the console device bound it, with every line recorded.
  ConsoleIn.TransferOp = RecordedReadLine;
  ConsoleInputOps.Echo = EchoWithFaultKeys;

  WriteLine("ready");
  CountedString line;
  while (!AtEnd(ConsoleIn)) {
    ReadText(ConsoleIn, line, 255);
    SkipLineEnd(ConsoleIn);
  }
  std::fclose(Record);
  WriteLine("finished");
}

}  // namespace

int main(int argc, char** argv) { StartProcess(argc, argv, Program); }
