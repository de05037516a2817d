// The exit-handler chain: newest first, each handler once per registration,
// each started with no pending I/O error.
#include "process/process.h"
#include "process/return_address.h"
#include "process/thread_data.h"

ExitHandler CurrentExitHandler = nullptr;

namespace {

struct ExitHandlerEntry {
  ExitHandlerEntry* Link;  // registered just before this one
  ExitHandler Saved;       // what CurrentExitHandler held when this was registered
  ExitHandler Handler;
};

ExitHandlerEntry* TopEntry = nullptr;

}  // namespace

[[gnu::noinline]] void RegisterExitHandler(ExitHandler handler) {
  auto* entry = static_cast<ExitHandlerEntry*>(PoolAllocate(sizeof(ExitHandlerEntry)));
  entry->Link = TopEntry;
  entry->Saved = CurrentExitHandler;
  entry->Handler = handler;
  TopEntry = entry;
  CurrentExitHandler = DispatchExitHandler;
}

void DispatchExitHandler() {
  ExitHandlerEntry* entry = TopEntry;
  TopEntry = entry->Link;
  CurrentExitHandler = entry->Saved;
  ExitHandler handler = entry->Handler;
  PoolRelease(entry);
  handler();
}

void RunExitHandlers() {
  while (CurrentExitHandler != nullptr) {
    ExitHandler handler = CurrentExitHandler;
    CurrentExitHandler = nullptr;
    CurrentThreadData().PendingIoError = 0;
    handler();
  }
}
