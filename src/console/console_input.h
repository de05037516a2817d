// The console's line input: the echoing line editor behind a console-bound
// reading stream, and the key reading beneath it.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "textio/text_stream.h"

// TransferOp of a console-bound reading stream: one edited line into the data
// area, ended by CR LF (or by a single 26 while EndOfInput is on). Always 0.
std::uint32_t ConsoleReadLine(TextStream& stream);

// The next key's character; for a key without one, 0 now and its scan code
// at the next call.
std::uint8_t NextKey();

// Drops every key not yet read: queued, owed, and still in the console.
void DiscardInput();

// Sets the keyboard translation up; the first NextKey or DiscardInput does it
// if nobody did before. Safe to call again.
void SetUpKeyboardTranslation();

// On: Ctrl-Z ends a line and is handed over as the end of input.
extern std::uint8_t EndOfInput;

// Everything the line input asks of the console, so that a test can stand
// in-memory keys and an in-memory screen behind it. `Input` left at
// INVALID_HANDLE_VALUE becomes the standard input handle at set-up.
struct ConsoleInputOperations {
  HANDLE Input;
  BOOL(WINAPI* FlushConsoleInputBuffer)(HANDLE input);
  BOOL(WINAPI* GetNumberOfConsoleInputEvents)(HANDLE input, LPDWORD count);
  BOOL(WINAPI* ReadConsoleInputA)(HANDLE input, PINPUT_RECORD records, DWORD length, LPDWORD read);
  DWORD(WINAPI* WaitForSingleObject)(HANDLE object, DWORD milliseconds);
  BOOL(WINAPI* GetConsoleMode)(HANDLE console, LPDWORD mode);
  BOOL(WINAPI* SetConsoleMode)(HANDLE console, DWORD mode);
  // The echo: the console device's write of bytes as cells.
  void (*Echo)(const void* bytes, std::uint32_t count);
  // CP_UTF8: a character's bytes are one key, and rubbed out as one.
  UINT(WINAPI* GetConsoleCP)();
};

extern ConsoleInputOperations ConsoleInputOps;

// --- Keyboard translation -----------------------------------------------------

// A key as a PC keyboard reports it.
struct Key {
  std::uint8_t Character;  // 0 (or 224 for a grey key) when the key has none
  std::uint8_t ScanCode;
  std::uint8_t ShiftState;  // KeyShift... bits
};

enum : std::uint8_t {
  KeyShiftRight = 0x01,
  KeyShiftLeft = 0x02,
  KeyShiftCtrl = 0x04,
  KeyShiftAlt = 0x08,
};

// What the translation keeps between events: the code being typed as Alt
// with keypad digits.
struct KeyTranslationState {
  std::uint32_t AltCode = 0;
  bool AltDigits = false;
};

// Translates one console key event into at most `room` keys at `keys` (one
// per repeat); returns how many.
std::uint32_t TranslateKeyEvent(const KEY_EVENT_RECORD& event, KeyTranslationState& state, Key* keys,
                                std::uint32_t room);
