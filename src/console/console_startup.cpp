// The device's start-up, its binding of a stream and its stream slots.
#include "process/interrupts.h"
#include "console/console_device.h"
#include "console/console_input.h"
#include "console/console_ops.h"
#include "console/console_state.h"

std::atomic<std::uint8_t> BreakCheck{1};

namespace {

// What a console that cannot be asked for its size is taken to be; nothing
// is shown on it anyway.
constexpr ScreenExtent UnknownScreen = {80, 25};

// Asked on the platform's interrupt thread, or in the signal handler: it
// only reads the flag.
bool BreakIgnored() { return BreakCheck.load() == 0; }

}  // namespace

void ConsoleStartup() {
  // 1. The handles, before anything asks the console; the line input reads
  //    the same input handle and echoes through the device.
  ObtainConsoleHandles();
  ConsoleInputOps.Input = ConsoleInputHandle;
  ConsoleInputOps.Echo = ConsoleWrite;
  SetUpKeyboardTranslation();
  HandleWriteWatcher = {SettleCursor, RefreshCursor, ForgetHandle};

  // 2. The whole screen buffer, not the visible part of the window.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ScreenSize = UnknownScreen;
  if (ConsoleCalls.GetConsoleScreenBufferInfo(ConsoleOutputHandle, &info) && info.dwSize.X > 0 &&
      info.dwSize.Y > 0) {
    ScreenSize = {info.dwSize.X, info.dwSize.Y < MaxConsoleRows ? info.dwSize.Y : MaxConsoleRows};
  }
  BufferRows = ScreenSize.Rows < info.dwSize.Y ? info.dwSize.Y : ScreenSize.Rows;

  // 3. The first reading of the cursor starts the cursor thread, whose exit
  //    handler thereby runs before CloseStandardStreams.
  CursorPoint at = ConsoleDevice::GetCursor();
  StartColour = CellColour(at.Column, at.Row);
  TextColour = StartColour;

  // 4. A cursor below the first 234 rows of a tall buffer takes the window
  //    down to the buffer's last row.
  ConsoleWindow = {0, 0, static_cast<std::uint16_t>(ScreenSize.Columns - 1),
                   static_cast<std::uint16_t>(ScreenSize.Rows - 1)};
  FollowCursorDown(at.Row);

  // 5. Both streams, over their standard-handle bindings, which stay open.
  AssignConsole(ConsoleIn);
  OpenForReading(ConsoleIn);
  AssignConsole(ConsoleOut);
  CreateForWriting(ConsoleOut);

  // 6. The interrupt policy, then the interrupts themselves; the policy only
  //    reads the flag, so it may answer in the signal handler.
  BreakCallback = BreakIgnored;
  InstallInterruptHandling(true);
}

void AssignConsole(TextStream& stream) {
  stream.Handle = INVALID_HANDLE_VALUE;
  stream.Mode = StreamClosed;
  stream.Capacity = StreamCapacity;
  stream.Buffer = stream.InlineBuffer;
  stream.OpenOp = ConsoleOpen;
  stream.Name[0] = '\0';
}

std::uint32_t ConsoleOpen(TextStream& stream) {
  if (stream.Mode == StreamReading) {
    stream.TransferOp = ConsoleReadLine;
    stream.LineEndOp = ConsoleNoOp;
  } else {
    stream.Mode = StreamWriting;
    stream.TransferOp = ConsoleWriteOut;
    stream.LineEndOp = ConsoleWriteOut;
  }
  stream.CloseOp = ConsoleNoOp;
  return 0;
}

std::uint32_t ConsoleWriteOut(TextStream& stream) {
  std::uint32_t count = stream.Next;
  stream.Next = 0;
  ConsoleWrite(stream.Buffer, count);
  return 0;
}

std::uint32_t ConsoleNoOp(TextStream&) { return 0; }
