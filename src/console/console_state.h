// The console device's state, shared by its files (and looked at by its
// tests). Everything the cursor thread touches is atomic: no lock is taken.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32.h"

struct ScreenExtent {
  std::int16_t Columns;
  std::int16_t Rows;  // at most MaxConsoleRows
};

// What a write or read through a handle does to the console, asked once per
// handle: a screen buffer and the console's input (whose echo is written at
// the cursor) move the console's cursor; anything else cannot.
enum class HandleKind : std::uint8_t { NotConsole, ConsoleScreen, ConsoleInput };

// 16 bits a side, not 8: a console wider than 256 columns keeps its width,
// and a window may be moved down to a cursor that starts below row 233.
struct ConsoleRect {
  std::uint16_t Left;
  std::uint16_t Top;
  std::uint16_t Right;
  std::uint16_t Bottom;
};

struct CursorPosition {
  std::atomic<std::int32_t> Column{-1};  // -1: not read yet
  std::atomic<std::int32_t> Row{-1};
};

struct CursorPoint {
  std::uint16_t Column;
  std::uint16_t Row;
};

constexpr std::int16_t MaxConsoleRows = 234;
constexpr std::uint32_t CursorThreadStack = 16384;
constexpr DWORD CursorWakeInterval = 300;  // milliseconds

// CursorThreadState values besides a running thread's identifier.
constexpr std::int32_t NoCursorThread = -1;
constexpr std::int32_t CursorThreadStopping = -2;

extern HANDLE ConsoleInputHandle;
extern HANDLE ConsoleOutputHandle;
extern ScreenExtent ScreenSize;
// The screen buffer's full height, of which ScreenSize keeps MaxConsoleRows.
extern std::int16_t BufferRows;
extern ConsoleRect ConsoleWindow;
extern std::uint8_t TextColour;
extern std::uint8_t StartColour;
extern std::atomic<std::uint8_t> BreakCheck;
extern CursorPosition CursorCache;
extern std::atomic<std::int32_t> CursorThreadState;
extern std::atomic<HANDLE> CursorEvent;

// The handshake behind SettleCursor: every position stored counts one
// request; the thread publishes the last request it has applied.
extern std::atomic<std::uint32_t> CursorRequests;
extern std::atomic<std::uint32_t> CursorApplied;
extern std::atomic<HANDLE> CursorAppliedEvent;
extern HANDLE CursorThreadHandle;
// Set once the thread could not be created: the device then moves the
// cursor itself for the rest of the process.
extern bool CursorThreadRefused;

// Obtains the standard handles once.
void ObtainConsoleHandles();

// The kind of `handle`, asked of the platform at its first use only.
HandleKind KindOfHandle(HANDLE handle);
// A handle just opened may reuse the value of one that was closed.
void ForgetHandle(HANDLE handle);
void ForgetAllHandles();

// Inside the device.
void ScrollUp();
// Returns the column after the cells the console took (all of them, unless
// it says otherwise).
std::uint16_t WriteCells(const CHAR* characters, std::uint32_t count, std::uint16_t column, std::uint16_t row);
std::uint8_t CellColour(std::uint16_t column, std::uint16_t row);
// In a namespace of their own: the platform has a GetCursor and a SetCursor
// of its own, for the mouse pointer.
namespace ConsoleDevice {
CursorPoint GetCursor();
void SetCursor(std::uint16_t column, std::uint16_t row);
}  // namespace ConsoleDevice
void StartCursorThread();
DWORD CursorThread(void* parameter);
// A position below the window (a cursor that starts below the first rows of a
// tall buffer, or text written by others) takes the window's bottom down to
// the buffer's last row, so that line ends use the unused rows below, and
// only a full buffer loses its oldest row, as the console itself does.
void FollowCursorDown(std::uint16_t row);
