// The console text device: the standard streams write their text as
// character cells straight into the console screen buffer, and a thread of
// the device's own moves the visible cursor afterwards.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "textio/text_stream.h"

// Start-up step: reads the console's size, cursor and colour, starts the
// cursor thread and binds ConsoleIn and ConsoleOut to the device.
void ConsoleStartup();

// Binds `stream` to the device without closing what it was bound to.
void AssignConsole(TextStream& stream);

// The device's stream slots; all of them return 0.
std::uint32_t ConsoleOpen(TextStream& stream);
std::uint32_t ConsoleWriteOut(TextStream& stream);
std::uint32_t ConsoleNoOp(TextStream& stream);
// The line editor behind a console-bound reading stream.
std::uint32_t ConsoleReadLine(TextStream& stream);

// Writes `count` bytes at the device position: BEL, BS, LF and CR act, every
// other byte becomes one cell.
void ConsoleWrite(const void* bytes, std::uint32_t count);

// A name in the ANSI code page, spelt for the screen in the console's output
// code page (on Windows; elsewhere the bytes as they are). Gives the count of
// bytes put into `shown`, at most `room`; `count` is at most ConsoleSpellingRoom.
constexpr std::uint32_t ConsoleSpellingRoom = 768;
std::uint32_t ConsoleSpelling(const char* ansi, std::uint32_t count, char* shown, std::uint32_t room);

// Makes the visible cursor stand at the device position before text goes to
// the console through `handle`, so that it begins there. False when
// RefreshCursor would do nothing after the text: no console follows it.
bool SettleCursor(HANDLE handle);

// Re-reads the console cursor after `count` bytes went to the console through
// `handle`, so that later messages do not overwrite them. Does nothing while
// the device's cursor thread is not running.
void RefreshCursor(HANDLE handle, const void* bytes, std::uint32_t count);

// An exit handler: lets the cursor thread end and puts the visible cursor at
// the device position.
void StopCursorThread();
