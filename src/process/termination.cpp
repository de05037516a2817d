// The end of the process: exit handlers, then the report of a fault, then
// the exit code, on whichever thread asked for it first.
//
// Only one thread ever runs the termination sequence. A thread that asks
// for the end while another is ending leaves the chain alone, so that no
// handler runs twice and no entry is taken twice: it hands its fault to the
// ending thread, which reports it after its handlers, and waits there for
// the process to end.
#include <atomic>

#include "process/process.h"
#include "process/thread_data.h"
#include "textio/text_stream.h"

std::int32_t TerminationCode = 0;
std::uintptr_t FaultAddress = 0;
std::int32_t FaultThread = 0;

namespace {

// The number of the thread that runs the termination sequence; 0 before.
std::atomic<std::int32_t> EndingThread{0};

// A fault of another thread, handed to the ending one.
struct HandedFault {
  std::int32_t Number;
  std::uintptr_t Address;
  std::uint32_t ExceptionCode;  // 0: leaves FaultExceptionCode as it is
  std::int32_t Thread;
};
enum HandOver : int { Open, Writing, Held, Closed };
std::atomic<int> HandOverState{Open};
HandedFault Handed;

// Whether the calling thread is the one that ends the process; a fault in an
// exit handler comes back here on the same thread.
bool ClaimEnding() {
  std::int32_t self = CurrentThreadNumber();
  std::int32_t ending = 0;
  return EndingThread.compare_exchange_strong(ending, self) || ending == self;
}

// What another thread handed over before the door closed becomes the
// process's fault; it came later than the end, but it must not be lost.
void CloseHandOver() {
  for (;;) {
    int seen = Open;
    if (HandOverState.compare_exchange_strong(seen, Closed)) return;
    if (seen == Closed) return;
    if (seen == Held) {
      TerminationCode = Handed.Number;
      FaultAddress = Handed.Address;
      if (Handed.ExceptionCode != 0) FaultExceptionCode = Handed.ExceptionCode;
      FaultThread = Handed.Thread;
      HandOverState.store(Closed);
      return;
    }
    // Writing: the other thread is a few stores away from Held.
  }
}

// The first fault of a thread that is not ending is kept; the thread stops.
[[noreturn]] void HandOverFault(std::int32_t number, std::uintptr_t address, std::uint32_t exceptionCode) {
  int open = Open;
  if (HandOverState.compare_exchange_strong(open, Writing)) {
    Handed = {number, address, exceptionCode, CurrentThreadNumber()};
    HandOverState.store(Held);
  }
  WaitForTheEnd();
}

[[noreturn]] void TerminationSequence() {
  RunExitHandlers();
  CloseHandOver();
  // Read again: an exit handler may have changed either.
  if (FaultAddress != 0) {
    CountedString report;
    BuildFaultReport(report);
    // Nowhere else to report to: a refused write leaves the exit code alone.
    WriteHandle(GetStdHandle(STD_ERROR_HANDLE), report.Chars, report.Length);
  }
  ExitProcess(static_cast<UINT>(TerminationCode));
}

}  // namespace

void WaitForTheEnd() {
  for (;;) Sleep(INFINITE);
}

void Terminate(std::int32_t code) {
  // Another thread's end already decides the outcome.
  if (!ClaimEnding()) WaitForTheEnd();
  TerminationCode = code;
  FaultAddress = 0;
  FaultThread = 0;
  TerminationSequence();
}

void RaiseFault(std::int32_t number, std::uintptr_t address) { RaiseExceptionFault(number, address, 0); }

void RaiseExceptionFault(std::int32_t number, std::uintptr_t address, std::uint32_t exceptionCode) {
  if (!ClaimEnding()) HandOverFault(number, address, exceptionCode);
  if (exceptionCode != 0) FaultExceptionCode = exceptionCode;
  TerminationCode = number;
  FaultAddress = address;
  FaultThread = 0;
  TerminationSequence();
}
