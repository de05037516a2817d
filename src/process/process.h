// Process services: start-up, the command line, the exit-handler chain and
// the two ways the program itself ends the process.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "textio/counted_string.h"

// --- Start-up --------------------------------------------------------------

// Runs the start-up sequence, then `program`, the program's main routine,
// which ends the process through Terminate. Called once, from main.
[[noreturn]] void StartProcess(int argc, char** argv, void (*program)());

// --- Arguments -------------------------------------------------------------

// The number of arguments after the program name.
std::int32_t ArgumentCount();
// Index 0: the full path of the program's executable; n from 1: the n-th
// argument; anything else the empty string. At most 255 characters.
CountedString ArgumentAt(std::int32_t index);
// The full length of what ArgumentAt gives, before the cut at 255.
std::uint32_t ArgumentLength(std::int32_t index);
// False when the argument as it was typed has a character that the ANSI code
// page cannot spell, so that ArgumentAt gives it with another character in
// its place (a near look-alike or '?'), which may name another file. Always
// true where arguments arrive as bytes.
bool ArgumentSpeltExactly(std::int32_t index);
// From now on argument 1 is the one that followed the first `count` arguments
// as delivered, and the count is less by as many.
void SkipArguments(std::int32_t count);

// One token of a command line from `at`: separators skipped, double quotes
// removed. Returns the position of the byte that ended it. `fullLength`, if
// given, receives the token's length before the cut at 255 characters.
const char* ScanToken(const char* at, CountedString& token, std::uint32_t* fullLength = nullptr);

// --- Exit handlers and termination ------------------------------------------

using ExitHandler = void (*)();

// Always names the handler that runs next at termination, or none.
extern ExitHandler CurrentExitHandler;

// The exit code the process will end with, and the address of a fault (0 for
// none); exit handlers may change either.
extern std::int32_t TerminationCode;
extern std::uintptr_t FaultAddress;

// Runs `handler` at termination, before every handler registered earlier.
void RegisterExitHandler(ExitHandler handler);
void DispatchExitHandler();
void RunExitHandlers();

[[noreturn]] void Terminate(std::int32_t code);
// For a thread whose process another thread is ending, or will end.
[[noreturn]] void WaitForTheEnd();
[[noreturn]] void RaiseFault(std::int32_t number, std::uintptr_t address);
// RaiseFault for an exception mapped to a fault: `exceptionCode`, when not 0,
// becomes FaultExceptionCode on the thread that reports it.
[[noreturn]] void RaiseExceptionFault(std::int32_t number, std::uintptr_t address, std::uint32_t exceptionCode);

// The number of the thread whose fault the report names, when another thread
// than the faulting one reports it; 0 for the reporting thread itself.
extern std::int32_t FaultThread;

// --- Faults ----------------------------------------------------------------

// The exception code of the last exception mapped to a fault number; 0 for none.
extern std::uint32_t FaultExceptionCode;

// The internal errors that the process services raise, each its fault number.
enum InternalError : std::int32_t {
  InternalOutOfMemory = 203,  // a memory request that the pool cannot meet
};

// Ends the process with the fault number of `error`. The failing service
// passes its own return address, so that the fault names its caller.
[[noreturn]] void RaiseInternalError(InternalError error, std::uintptr_t address);

// The exception handler at the base of every thread the process services
// run: it turns whatever exception reaches it into a fault.
EXCEPTION_DISPOSITION NTAPI FaultHandler(EXCEPTION_RECORD* record, LPVOID frame, CONTEXT* context,
                                         LPVOID dispatcherContext);

// Puts FaultHandler at the head of the calling thread's exception chain.
// `registration` must live in the thread's base frame for as long as the
// thread runs; RemoveFaultHandler takes it off again.
void InstallFaultHandler(EXCEPTION_REGISTRATION_RECORD& registration);
void RemoveFaultHandler(EXCEPTION_REGISTRATION_RECORD& registration);

// Consulted by FaultHandler, newest first, before it acts: 0 leaves the
// exception to FaultHandler, anything else is returned as its disposition.
using FaultFilter = std::int32_t (*)(EXCEPTION_RECORD* record, LPVOID frame, CONTEXT* context,
                                     LPVOID dispatcherContext);
void AddFaultFilter(FaultFilter filter);

// The exception code that carries a fault address in its first parameter.
constexpr DWORD FaultAddressException = 0x0EEDFACEu;

// Composes the one-line report of the current fault.
void BuildFaultReport(CountedString& report);

// --- Memory and threads ------------------------------------------------------

// The process services' own bookkeeping memory; a request that cannot be met
// ends the process with fault 203 at the caller.
void* PoolAllocate(std::uint32_t size);
void PoolRelease(void* block);

using ThreadRoutine = DWORD (*)(void* parameter);

// Starts `routine` on a new thread that has its own per-thread storage, its
// own thread number and the same fault handling as the main thread. Returns
// the thread's handle, or none when the platform cannot start it. The thread
// has begun to run when it returns (or a second has passed).
HANDLE StartThread(ThreadRoutine routine, void* parameter, std::uint32_t stackSize, DWORD* threadId);

// Puts the floating-point unit into the state the program starts in.
void ResetFloatingPoint();
