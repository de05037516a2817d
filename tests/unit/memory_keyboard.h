// In-memory keys for the line input: the console operations of the line
// input, served from a script of bursts. A burst is what the user sends at
// once; it arrives only when the line input waits for input, so a burst
// stands for typed-ahead (or pasted) keys and a flush drops what is left of it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/terminal_keys.h"
#include "console/console_input.h"

using Burst = std::vector<INPUT_RECORD>;

inline INPUT_RECORD KeyEvent(std::uint8_t character, WORD scan, DWORD control = 0, WORD virtualKey = 0,
                             BOOL down = TRUE) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.wVirtualScanCode = scan;
  record.Event.KeyEvent.uChar.AsciiChar = static_cast<CHAR>(character);
  record.Event.KeyEvent.dwControlKeyState = control;
  return record;
}

inline INPUT_RECORD MouseEvent() {
  INPUT_RECORD record{};
  record.EventType = MOUSE_EVENT;
  return record;
}

// The key events a terminal's bytes stand for, in one burst.
inline Burst Keys(std::string_view bytes) {
  Burst burst;
  std::size_t at = 0;
  while (at < bytes.size()) {
    KEY_EVENT_RECORD key;
    auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
    at += posix_layer::DecodeTerminalKey(start, bytes.size() - at, true, key);
    if (!key.bKeyDown) continue;
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent = key;
    burst.push_back(record);
  }
  return burst;
}

// One burst per key: typed slowly.
inline std::vector<Burst> Each(std::string_view bytes) {
  std::vector<Burst> bursts;
  for (char c : bytes) bursts.push_back(Keys(std::string_view(&c, 1)));
  return bursts;
}

class MemoryKeyboard {
 public:
  static inline HANDLE const Handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x4B42));
  static constexpr DWORD OwnMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

  std::vector<Burst> Script;
  std::size_t NextBurst = 0;
  std::deque<INPUT_RECORD> Pending;
  std::string Echoed;
  DWORD Mode = OwnMode;
  bool IsConsole = true;
  bool BadModeWhileWaiting = false;
  bool Lost = false;  // every event call fails, as on a console that is gone
  bool LoseWhenScriptEnds = false;
  UINT CodePage = 437;

  MemoryKeyboard() {
    Current = this;
    Saved = ConsoleInputOps;
    ConsoleInputOps = {Handle, Flush, Count, Read, Wait, GetMode, SetMode, Echo, InputCodePage};
  }
  ~MemoryKeyboard() {
    ConsoleInputOps = Saved;
    Current = nullptr;
  }
  MemoryKeyboard(const MemoryKeyboard&) = delete;
  MemoryKeyboard& operator=(const MemoryKeyboard&) = delete;

  void Add(const Burst& burst) { Script.push_back(burst); }
  void Add(const std::vector<Burst>& bursts) { Script.insert(Script.end(), bursts.begin(), bursts.end()); }

  bool ScriptDone() const { return NextBurst == Script.size() && Pending.empty(); }

 private:
  static inline MemoryKeyboard* Current = nullptr;
  ConsoleInputOperations Saved{};

  static MemoryKeyboard& Self(HANDLE handle) {
    EXPECT_EQ(handle, Handle);
    return *Current;
  }
  static BOOL WINAPI Flush(HANDLE handle) {
    Self(handle).Pending.clear();
    return TRUE;
  }
  static BOOL WINAPI Count(HANDLE handle, LPDWORD count) {
    MemoryKeyboard& self = Self(handle);
    if (self.Lost) return FALSE;
    *count = static_cast<DWORD>(self.Pending.size());
    return TRUE;
  }
  static BOOL WINAPI Read(HANDLE handle, PINPUT_RECORD records, DWORD length, LPDWORD read) {
    MemoryKeyboard& self = Self(handle);
    EXPECT_EQ(length, 1u);
    if (self.Lost || self.Pending.empty()) {
      ADD_FAILURE() << "read with no event pending";
      return FALSE;
    }
    records[0] = self.Pending.front();
    self.Pending.pop_front();
    *read = 1;
    return TRUE;
  }
  // The next burst arrives; a script that has run out ends the line.
  static DWORD WINAPI Wait(HANDLE handle, DWORD milliseconds) {
    MemoryKeyboard& self = Self(handle);
    EXPECT_EQ(milliseconds, INFINITE);
    if ((self.Mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0 || (self.Mode & ENABLE_PROCESSED_INPUT) == 0)
      self.BadModeWhileWaiting = true;
    if (self.Lost) return WAIT_OBJECT_0;
    if (self.NextBurst == self.Script.size() && self.LoseWhenScriptEnds) {
      self.Lost = true;
      return WAIT_OBJECT_0;
    }
    if (self.NextBurst == self.Script.size()) {
      ADD_FAILURE() << "the line input waits for more keys than the script has";
      self.Pending.push_back(Keys("\r")[0]);
      return WAIT_OBJECT_0;
    }
    const Burst& burst = self.Script[self.NextBurst++];
    self.Pending.insert(self.Pending.end(), burst.begin(), burst.end());
    return WAIT_OBJECT_0;
  }
  static BOOL WINAPI GetMode(HANDLE handle, LPDWORD mode) {
    MemoryKeyboard& self = Self(handle);
    if (!self.IsConsole) return FALSE;
    *mode = self.Mode;
    return TRUE;
  }
  static BOOL WINAPI SetMode(HANDLE handle, DWORD mode) {
    MemoryKeyboard& self = Self(handle);
    if (!self.IsConsole) return FALSE;
    self.Mode = mode;
    return TRUE;
  }
  static UINT WINAPI InputCodePage() { return Current->CodePage; }
  static void Echo(const void* bytes, std::uint32_t count) {
    Current->Echoed.append(static_cast<const char*>(bytes), count);
  }
};
