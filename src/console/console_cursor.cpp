// The device cursor and the thread that moves the visible cursor behind it,
// so that writing never waits for a cursor move.
//
// Only the main thread stores positions; the cursor thread only applies
// them. The position, the thread's state and the handshake that lets the
// main thread wait for an applied position are atomics; the one lock is for
// a console that follows the bytes written to it (below).
#include <mutex>

#include "process/process.h"
#include "console/console_device.h"
#include "console/console_ops.h"
#include "console/console_state.h"

CursorPosition CursorCache;
std::atomic<std::int32_t> CursorThreadState{NoCursorThread};
std::atomic<HANDLE> CursorEvent{nullptr};
std::atomic<std::uint32_t> CursorRequests{0};
std::atomic<std::uint32_t> CursorApplied{0};
std::atomic<HANDLE> CursorAppliedEvent{nullptr};
HANDLE CursorThreadHandle = nullptr;
bool CursorThreadRefused = false;

namespace {

// A fault on the cursor thread runs the exit handlers there; it must not
// wait for itself.
thread_local bool OnCursorThread = false;

// A console that follows the bytes written to it (a terminal the platform
// drives itself) is never asked where its cursor is: a position the thread
// read before such a write and applied after it would move the cursor back
// into that text. So the thread's reading and applying, the main thread's
// stores, and a write through the output handle with its following exclude
// each other. Without the handshake each write costs no wait for the thread.
std::mutex FollowLock;
thread_local bool HoldingFollowLock = false;

bool FollowingConsole() { return ConsoleCalls.FollowOutput != nullptr; }

// Marks the lock held, so that a fault while it is held, whose exit
// handlers run on the same thread, does not wait for itself.
class FollowGuard {
 public:
  FollowGuard() : Locked(FollowingConsole() && !HoldingFollowLock) {
    if (!Locked) return;
    FollowLock.lock();
    HoldingFollowLock = true;
  }
  ~FollowGuard() {
    if (!Locked) return;
    HoldingFollowLock = false;
    FollowLock.unlock();
  }
  FollowGuard(const FollowGuard&) = delete;
  FollowGuard& operator=(const FollowGuard&) = delete;

 private:
  bool Locked;
};

// How long the main thread waits for the cursor thread, in wake intervals,
// before it moves the cursor itself: only a thread stuck in the platform
// takes that long.
constexpr int PatientWakes = 10;
constexpr DWORD CursorThreadEndWait = PatientWakes * CursorWakeInterval;

void ApplyCursor(std::int32_t column, std::int32_t row) {
  COORD position = {static_cast<SHORT>(column & 0xFFFF), static_cast<SHORT>(row & 0xFFFF)};
  ConsoleCalls.SetConsoleCursorPosition(ConsoleOutputHandle, position);
}

void ApplyCursorCache() { ApplyCursor(CursorCache.Column.load(), CursorCache.Row.load()); }

// The request counters wrap around: `applied` lags `requested` while the
// difference, taken as signed, is negative.
bool NotYetApplied(std::uint32_t applied, std::uint32_t requested) {
  return static_cast<std::int32_t>(applied - requested) < 0;
}

// After a stop request the thread may still apply a position it read before
// the last store; it is waited for, so that the newest position goes last.
void AwaitCursorThreadEnd() {
  if (OnCursorThread) return;
  for (int wake = 0; wake < PatientWakes && CursorThreadState.load() == CursorThreadStopping; ++wake) {
    ConsoleCalls.SetEvent(CursorEvent.load());
    ConsoleCalls.WaitForSingleObject(CursorAppliedEvent.load(), CursorWakeInterval);
  }
}

}  // namespace

CursorPoint ConsoleDevice::GetCursor() {
  if (CursorCache.Column.load() == -1) StartCursorThread();
  return {static_cast<std::uint16_t>(CursorCache.Column.load()), static_cast<std::uint16_t>(CursorCache.Row.load())};
}

void ConsoleDevice::SetCursor(std::uint16_t column, std::uint16_t row) {
  {
    FollowGuard guard;
    CursorCache.Column.store(column);
    CursorCache.Row.store(row);
  }
  CursorRequests.fetch_add(1);
  std::int32_t state = CursorThreadState.load();
  if (state == CursorThreadStopping) {
    AwaitCursorThreadEnd();
    state = CursorThreadState.load();
  }
  if (state == NoCursorThread || state == CursorThreadStopping) {
    ApplyCursorCache();
  } else {
    ConsoleCalls.SetEvent(CursorEvent.load());
  }
}

void StartCursorThread() {
  if (CursorThreadState.load() != NoCursorThread) return;
  if (CursorThreadRefused && CursorCache.Column.load() != -1) return;

  // A console that cannot be read starts the cursor at its top-left corner.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  bool console = ConsoleCalls.GetConsoleScreenBufferInfo(ConsoleOutputHandle, &info);
  CursorCache.Column.store(info.dwCursorPosition.X);
  CursorCache.Row.store(info.dwCursorPosition.Y);
  // The new thread's first wake applies this position; counted as a request
  // so that a write through standard output before any message waits for it
  // instead of being put back over by it.
  CursorRequests.fetch_add(1);
  // One try per process: a retry at every write would cost an event and an
  // exit handler each time and could not do better. Without a console there
  // is no cursor to move, and a thread's start would be most of a short run.
  if (!console) CursorThreadRefused = true;
  if (CursorThreadRefused) return;

  if (CursorAppliedEvent.load() == nullptr)
    CursorAppliedEvent.store(ConsoleCalls.CreateEventA(nullptr, FALSE, FALSE, nullptr));
  HANDLE event = ConsoleCalls.CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr || CursorAppliedEvent.load() == nullptr) {
    if (event != nullptr) ConsoleCalls.CloseHandle(event);
    CursorThreadRefused = true;
    return;
  }
  // The event of an ended thread is no longer waited on.
  HANDLE ended = CursorEvent.exchange(event);
  if (ended != nullptr) ConsoleCalls.CloseHandle(ended);
  if (CursorThreadHandle != nullptr) ConsoleCalls.CloseHandle(CursorThreadHandle);

  DWORD identifier = 0;
  CursorThreadHandle = ConsoleCalls.StartThread(CursorThread, nullptr, CursorThreadStack, &identifier);
  if (CursorThreadHandle == nullptr) {
    CursorThreadRefused = true;
    return;
  }
  // The thread reads the state only to see a stop request, which cannot
  // come before this store.
  CursorThreadState.store(static_cast<std::int32_t>(identifier));
  ConsoleCalls.SetEvent(event);
  RegisterExitHandler(StopCursorThread);
}

DWORD CursorThread(void*) {
  OnCursorThread = true;
  HANDLE event = CursorEvent.load();
  std::int32_t lastColumn = -1;
  std::int32_t lastRow = -1;
  for (;;) {
    ConsoleCalls.WaitForSingleObject(event, CursorWakeInterval);
    std::uint32_t request;
    {
      FollowGuard guard;
      // The request count is read before the position, so the position is at
      // least as new as the request it answers.
      request = CursorRequests.load();
      std::int32_t column = CursorCache.Column.load();
      std::int32_t row = CursorCache.Row.load();
      // A pair read between the two stores is put right at the next wake,
      // since it differs from the pair that follows.
      if (column != lastColumn || row != lastRow) {
        ApplyCursor(column, row);
        lastColumn = column;
        lastRow = row;
      }
    }
    bool stopping = CursorThreadState.load() == CursorThreadStopping;
    CursorApplied.store(request);
    if (stopping) CursorThreadState.store(NoCursorThread);
    ConsoleCalls.SetEvent(CursorAppliedEvent.load());
    if (stopping) return 0;
  }
}

void StopCursorThread() {
  // A write that ended in a fault still holds the lock; the thread is let
  // go so that it can end.
  if (HoldingFollowLock && !OnCursorThread) {
    HoldingFollowLock = false;
    FollowLock.unlock();
  }
  std::int32_t running = CursorThreadState.load();
  if (running != NoCursorThread && running != CursorThreadStopping) {
    CursorThreadState.store(CursorThreadStopping);
    ConsoleCalls.SetEvent(CursorEvent.load());
    // The thread is let go before the process ends: a process that ends
    // with it still running is now and then killed outright by the
    // platform layer under Wine, and its exit code lost.
    if (!OnCursorThread && CursorThreadHandle != nullptr)
      ConsoleCalls.WaitForSingleObject(CursorThreadHandle, CursorThreadEndWait);
  }
  ApplyCursorCache();
}

namespace {

// Per thread, so that no lock is taken: the main thread does every file's
// writes, another thread at most writes a fault report.
struct KnownHandle {
  HANDLE Handle;
  HandleKind Kind;
};
constexpr std::uint32_t KnownHandleRoom = 8;
thread_local KnownHandle KnownHandles[KnownHandleRoom];
thread_local std::uint32_t KnownHandleCount = 0;
thread_local std::uint32_t OldestKnownHandle = 0;

HandleKind AskKind(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (ConsoleCalls.GetConsoleScreenBufferInfo(handle, &info)) return HandleKind::ConsoleScreen;
  DWORD mode = 0;
  if (ConsoleCalls.GetConsoleMode(handle, &mode)) return HandleKind::ConsoleInput;
  return HandleKind::NotConsole;
}

// Moves that a console makes itself, for text through another handle than
// the device's: followed once the write or read is done.
bool MovesConsoleCursor(HANDLE handle) {
  return KindOfHandle(handle) != HandleKind::NotConsole &&
         KindOfHandle(ConsoleOutputHandle) == HandleKind::ConsoleScreen;
}

}  // namespace

HandleKind KindOfHandle(HANDLE handle) {
  for (std::uint32_t i = 0; i < KnownHandleCount; ++i)
    if (KnownHandles[i].Handle == handle) return KnownHandles[i].Kind;
  HandleKind kind = AskKind(handle);
  std::uint32_t slot = KnownHandleCount;
  if (slot == KnownHandleRoom) {
    slot = OldestKnownHandle;
    OldestKnownHandle = (OldestKnownHandle + 1) % KnownHandleRoom;
  } else {
    ++KnownHandleCount;
  }
  KnownHandles[slot] = {handle, kind};
  return kind;
}

void ForgetHandle(HANDLE handle) {
  for (std::uint32_t i = 0; i < KnownHandleCount; ++i)
    if (KnownHandles[i].Handle == handle) KnownHandles[i].Kind = AskKind(handle);
}

void ForgetAllHandles() {
  KnownHandleCount = 0;
  OldestKnownHandle = 0;
}

bool SettleCursor(HANDLE handle) {
  // Every write-out of every file comes here: without the thread, and on a
  // console that does not follow the bytes, nothing is to be done, and that
  // is asked first (a thread's own values cost a call on Windows).
  if (!FollowingConsole() && CursorThreadState.load() == NoCursorThread) return false;
  if (OnCursorThread) return false;
  if (FollowingConsole()) {
    if (handle != ConsoleOutputHandle) return false;
    // Held until RefreshCursor has followed the write; the position is put
    // on the console here, at once.
    if (!HoldingFollowLock) {
      FollowLock.lock();
      HoldingFollowLock = true;
    }
    ApplyCursorCache();
    return true;
  }
  if (!MovesConsoleCursor(handle)) return false;
  std::int32_t state = CursorThreadState.load();
  if (state == NoCursorThread) return false;  // every position was applied at once
  if (state == CursorThreadStopping) {
    AwaitCursorThreadEnd();
    if (CursorThreadState.load() != NoCursorThread) ApplyCursorCache();
    return true;
  }
  std::uint32_t target = CursorRequests.load();
  for (int wake = 0; wake < PatientWakes && NotYetApplied(CursorApplied.load(), target); ++wake) {
    ConsoleCalls.SetEvent(CursorEvent.load());
    ConsoleCalls.WaitForSingleObject(CursorAppliedEvent.load(), CursorWakeInterval);
  }
  return true;
}

void RefreshCursor(HANDLE handle, const void* bytes, std::uint32_t count) {
  if (FollowingConsole()) {
    if (handle != ConsoleOutputHandle || OnCursorThread) return;
    // Followed whether or not the thread runs, so that the console never
    // loses track, and the device goes on behind the text.
    ConsoleCalls.FollowOutput(handle, bytes, count);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (ConsoleCalls.GetConsoleScreenBufferInfo(ConsoleOutputHandle, &info) && CursorCache.Column.load() != -1) {
      CursorCache.Column.store(info.dwCursorPosition.X);
      CursorCache.Row.store(info.dwCursorPosition.Y);
    }
    if (HoldingFollowLock) {
      HoldingFollowLock = false;
      FollowLock.unlock();
    }
    return;
  }
  if (CursorThreadState.load() == NoCursorThread || OnCursorThread) return;
  if (!MovesConsoleCursor(handle)) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!ConsoleCalls.GetConsoleScreenBufferInfo(ConsoleOutputHandle, &info)) return;
  CursorCache.Column.store(info.dwCursorPosition.X);
  CursorCache.Row.store(info.dwCursorPosition.Y);
  // Counted as a request, so that before the next write the thread has seen
  // it: a stale position applied in the middle of that write would split it.
  CursorRequests.fetch_add(1);
}
