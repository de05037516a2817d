#include "thread_starts.h"

#include <atomic>

#include "platform/win32.h"
#include <tlhelp32.h>

namespace {

// Threads that have begun to run, noted by a callback that the loader calls
// on each new thread before its routine.
constexpr int MaximumNoted = 1024;
std::atomic<DWORD> Started[MaximumNoted];
std::atomic<int> StartedCount{0};

void NTAPI NoteThreadStart(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH) return;
  int slot = StartedCount.fetch_add(1);
  if (slot < MaximumNoted) Started[slot].store(GetCurrentThreadId());
}

bool HasStarted(DWORD thread) {
  int count = StartedCount.load();
  for (int i = 0; i < count && i < MaximumNoted; ++i)
    if (Started[i].load() == thread) return true;
  return false;
}

}  // namespace

extern "C" {
// The loader's per-thread callback list of the program image.
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK NoteThreadStartCallback = NoteThreadStart;
}

void AwaitEveryThreadStart() {
  DWORD process = GetCurrentProcessId();
  DWORD self = GetCurrentThreadId();
  DWORD start = GetTickCount();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    while (!HasStarted(entry.th32ThreadID) && GetTickCount() - start < 5000) Sleep(1);
  }
  CloseHandle(snapshot);
}
