// Everything the console device asks of the platform, in one table. The
// entries start as the platform's own functions; a test puts an in-memory
// screen buffer behind the device by replacing them.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "process/process.h"

struct ConsoleOps {
  HANDLE(WINAPI* GetStdHandle)(DWORD which);
  BOOL(WINAPI* GetConsoleScreenBufferInfo)(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
  BOOL(WINAPI* GetConsoleMode)(HANDLE console, LPDWORD mode);
  BOOL(WINAPI* ReadConsoleOutputAttribute)(HANDLE console, LPWORD attributes, DWORD length, COORD at, LPDWORD read);
  BOOL(WINAPI* WriteConsoleOutputA)(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin,
                                    PSMALL_RECT region);
  BOOL(WINAPI* ScrollConsoleScreenBufferA)(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                           COORD destination, const CHAR_INFO* fill);
  BOOL(WINAPI* SetConsoleCursorPosition)(HANDLE console, COORD position);
  BOOL(WINAPI* MessageBeep)(UINT type);
  HANDLE(WINAPI* CreateEventA)(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
  BOOL(WINAPI* SetEvent)(HANDLE event);
  DWORD(WINAPI* WaitForSingleObject)(HANDLE object, DWORD milliseconds);
  BOOL(WINAPI* CloseHandle)(HANDLE object);
  // Where the console is a terminal that the platform drives itself, it
  // learns of the bytes that went to it by another way (null elsewhere: a
  // console sees them).
  BOOL (*FollowOutput)(HANDLE console, const void* bytes, DWORD count);
  // The process services' thread start, so that the cursor thread has its
  // own per-thread storage and number.
  HANDLE (*StartThread)(ThreadRoutine routine, void* parameter, std::uint32_t stackSize, DWORD* threadId);
};

extern ConsoleOps ConsoleCalls;

// The table as the program starts with it.
ConsoleOps PlatformConsoleOps();
