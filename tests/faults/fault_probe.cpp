// A program linked with the runtime that faults on purpose, one way per
// case named by its first argument. The faults are machine instructions
// written out, so that no compiler or sanitizer check stands in front of them.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "process/interrupts.h"
#include "process/process.h"
#include "console/console_ops.h"
#include "textio/text_stream.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/resource.h>
#endif

// The sanitizers must leave the fault signals to the program, and answer a
// request they cannot meet with none, as the platform's allocator does.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:use_sigaltstack=0:"
         "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
extern "C" const char* __tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allocator_may_return_null=1:"
         "max_allocation_size_mb=1024";
}

namespace {

void SayTo(DWORD handle, const char* text) {
  DWORD written;
  WriteFile(GetStdHandle(handle), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}
void Say(const char* text) { SayTo(STD_OUTPUT_HANDLE, text); }

void SayLine(const char* text, int number) {
  char line[64];
  std::snprintf(line, sizeof line, "%s%d\n", text, number);
  Say(line);
}

// Names the lines that may hold the faulting instruction (or, for an
// internal error, the call that fails), before the fault: the report must
// name one of them, however the probe was optimised.
void SayLines(int first, int last) {
  char line[64];
  std::snprintf(line, sizeof line, "lines=%d-%d\n", first, last);
  Say(line);
}

[[gnu::noinline]] void JumpTo(std::uintptr_t address) { reinterpret_cast<void (*)()>(address)(); }

// (Arm64 divides by zero without a fault: the quotient is 0.)
[[gnu::noinline]] int DivideByZero() {
  int quotient = 7, divisor = 0;
#if defined(__aarch64__)
  __asm__ __volatile__("sdiv %w0, %w0, %w1" : "+r"(quotient) : "r"(divisor));
#else
  SayLines(__LINE__ + 1, __LINE__ + 1);
  __asm__ __volatile__("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx");
#endif
  return quotient;
}

void PrivilegedInstruction() {
#if defined(__aarch64__)
  SayLines(__LINE__ + 1, __LINE__ + 1);
  __asm__ __volatile__("mrs x0, sctlr_el1" : : : "x0");
#else
  SayLines(__LINE__ + 1, __LINE__ + 1);
  __asm__ __volatile__("hlt");
#endif
}

void IllegalInstruction() {
#if defined(__aarch64__)
  SayLines(__LINE__ + 1, __LINE__ + 1);
  __asm__ __volatile__("udf #0");
#else
  SayLines(__LINE__ + 1, __LINE__ + 1);
  __asm__ __volatile__("ud2");
#endif
}

// A processor fault of the kind that has its own number: a division by zero
// where the processor raises one.
void NumberedFault() {
#if defined(__aarch64__)
  IllegalInstruction();
#else
  DivideByZero();
#endif
}

volatile int Depth = 1;
// Not instrumented, so that the overflow comes in this function and not in a
// sanitizer's hook that it would call on entry.
// (The GNU spelling, as clang knows no gnu:: form of the attribute.)
constexpr int RecurseFirstLine = __LINE__ + 1;
[[gnu::noinline]] __attribute__((no_sanitize("address", "thread", "undefined"))) int Recurse(int level) {
  volatile char frame[256];
  frame[0] = static_cast<char>(level);
  return Depth ? Recurse(level + 1) + frame[0] : 0;
}
constexpr int RecurseLastLine = __LINE__ - 1;

void AccessViolation() { JumpTo(0x12345); }

#if !defined(_WIN32)
// The POSIX layer takes a fault this far below the stack pointer for the
// stack running out, and one further down for an access violation: the
// stack pointer is moved to the top of an inaccessible mapping, and the
// first access after it is `below` bytes under it.
constexpr std::size_t OverflowReach = 64 * 1024;
[[noreturn, gnu::noinline]] void FaultBelowStackPointer(std::size_t below) {
  const std::size_t size = 4 * OverflowReach;
  auto* area = static_cast<unsigned char*>(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  unsigned char* top = area + size;
  unsigned char* target = top - below;
#if defined(__aarch64__)
  SayLines(__LINE__ + 1, __LINE__ + 1);
  __asm__ __volatile__("mov sp, %0\n\tmov w10, #1\n\tstr w10, [%1]" : : "r"(top), "r"(target) : "x10", "memory");
#else
  SayLines(__LINE__ + 1, __LINE__ + 1);
  __asm__ __volatile__("mov %0, %%rsp\n\tmovl $1, (%1)" : : "r"(top), "r"(target) : "memory");
#endif
  __builtin_unreachable();
}
#endif

// Writes to address 0 on the line it names; the location case reports it.
[[gnu::noinline]] void WriteToNothing() {
#if defined(__aarch64__)
  SayLine("line=", __LINE__ + 1);
  __asm__ __volatile__("mov x9, #0\n\tmov w10, #1\n\tstr w10, [x9]" : : : "x9", "x10", "memory");
#else
  SayLine("line=", __LINE__ + 1);
  __asm__ __volatile__("movl $1, 0" : : : "memory");
#endif
}

void OutOfMemory() {
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
  setrlimit(RLIMIT_AS, &limit);
#endif
  // (The call returns, if at all, to its own line or to the end.)
  SayLines(__LINE__ + 1, __LINE__ + 2);
  PoolAllocate(0xFFFFFFF0u);
}

DWORD FaultingThread(void*) {
  AccessViolation();
  return 0;
}

void FaultInThread() {
  DWORD id;
  HANDLE thread = StartThread(FaultingThread, nullptr, 0, &id);
  WaitForSingleObject(thread, INFINITE);
  Say("the thread came back\n");
}

// The console device's cursor thread moves the cursor through its table;
// the probe puts a move in it before start-up that faults once asked to, so
// that the fault comes on that thread.
std::atomic<bool> CursorMoveFaults{false};
BOOL(WINAPI* PlatformCursorMove)(HANDLE, COORD) = nullptr;

BOOL WINAPI ProbeCursorMove(HANDLE console, COORD position) {
  if (CursorMoveFaults.load()) AccessViolation();
  return PlatformCursorMove(console, position);
}

// Its output is redirected, where the device would see no console and start
// no cursor thread: it is shown a console the size of an old screen.
BOOL(WINAPI* PlatformScreenInfo)(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO) = nullptr;

BOOL WINAPI ProbeScreenInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  if (PlatformScreenInfo(console, info)) return TRUE;
  *info = {};
  info->dwSize = {80, 25};
  return TRUE;
}

void FaultInCursorThread() {
  CursorMoveFaults.store(true);
  WriteText(ConsoleOut, ToCounted("x"), 0);
  WriteLineEnd(ConsoleOut);
  HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  WaitForSingleObject(never, 10000);
  Say("the cursor thread did not fault\n");
}

void SayFirstRan() { Say("first handler\n"); }
void FaultingHandler() {
  Say("faulting handler\n");
  NumberedFault();
  Say("after the fault\n");
}
void FaultInExitHandler() {
  RegisterExitHandler(SayFirstRan);
  RegisterExitHandler(FaultingHandler);
  AccessViolation();
}

// A fault on a thread while the main thread's exit handlers run: the main
// thread's end came first and goes on, and still reports that fault, once.
HANDLE MainEnding = nullptr;
DWORD FaultWhenMainEnds(void*) {
  WaitForSingleObject(MainEnding, INFINITE);
  AccessViolation();
  return 0;
}
void SayEndingAndWait() {
  Say("ending\n");
  SetEvent(MainEnding);
  HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  WaitForSingleObject(never, 500);
}
void FaultWhileTerminating() {
  MainEnding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id;
  StartThread(FaultWhenMainEnds, nullptr, 0, &id);
  RegisterExitHandler(SayFirstRan);
  RegisterExitHandler(SayEndingAndWait);
  Terminate(0);
}

// The main thread ends while a thread's fault runs the exit handlers: the
// fault came first and is the end, with its report.
HANDLE HandlersRunning = nullptr;
void SayHandlerAndWait() {
  Say("handler\n");
  SetEvent(HandlersRunning);
  HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  WaitForSingleObject(never, 500);
}
DWORD FaultAtOnce(void*) {
  AccessViolation();
  return 0;
}
void TerminateWhileFaulting() {
  HandlersRunning = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  RegisterExitHandler(SayFirstRan);
  RegisterExitHandler(SayHandlerAndWait);
  DWORD id;
  StartThread(FaultAtOnce, nullptr, 0, &id);
  WaitForSingleObject(HandlersRunning, INFINITE);
  Terminate(0);
}

// A fault inside a console call, which holds the console's lock: the exit
// handlers' cursor move comes on the same thread.
void FaultInConsoleCall() {
  COORD size = {1, 1};
  SMALL_RECT region = {0, 0, 0, 0};
  const CHAR_INFO* volatile cells = reinterpret_cast<const CHAR_INFO*>(std::uintptr_t{16});
  WriteConsoleOutputA(GetStdHandle(STD_OUTPUT_HANDLE), cells, size, {0, 0}, &region);
}

void ChangeCode() { TerminationCode = 7; }
void ExitHandlerChangesCode() {
  RegisterExitHandler(ChangeCode);
  AccessViolation();
}

// The floating-point unit's control state (x87 control word, arm64 FPCR):
// changed before a fault, it reads as at start-up again in the exit handlers.
std::uint64_t FloatingPointControl() {
#if defined(__aarch64__)
  std::uint64_t fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
#else
  unsigned short word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
#endif
}
void RoundTowardZero() {
#if defined(__aarch64__)
  std::uint64_t fpcr = FloatingPointControl() | (std::uint64_t{3} << 22);
  __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#else
  unsigned short word = static_cast<unsigned short>(FloatingPointControl() | 0x0C00);
  __asm__ __volatile__("fldcw %0" : : "m"(word));
#endif
}
std::uint64_t StartControl;
void SayFloatingPointControl() {
  Say(FloatingPointControl() == StartControl ? "floating-point control as at start\n"
                                             : "floating-point control as before the fault\n");
}
void FaultWithRoundingChanged() {
  StartControl = FloatingPointControl();
  RoundTowardZero();
  if (FloatingPointControl() == StartControl) Say("the rounding did not change\n");
  RegisterExitHandler(SayFloatingPointControl);
  AccessViolation();
}

void ClearAddress() { FaultAddress = 0; }
void ExitHandlerClearsAddress() {
  RegisterExitHandler(ClearAddress);
  AccessViolation();
}

// Interrupts: "ready" once the events are routed, then waits for its
// standard input to end; an exit handler shows whether termination ran.
// The start-up's own handler asks the callback in the signal handler; one
// more handler on top starts the watcher thread, which asks them both. The
// callback that speaks (on standard error, which termination leaves open)
// is asked on the watcher only; in the signal handler one only counts.
bool BreaksIgnored() {
  SayTo(STD_ERROR_HANDLE, "asked\n");
  return true;
}
bool BreaksEnd() { return false; }
bool AlwaysIgnore() { return true; }
std::atomic<int> TimesAsked{0};
bool CountAndIgnore() {
  TimesAsked.fetch_add(1);
  return true;
}
void SayExitHandlerRan() { Say("exit handler\n"); }
void WaitForInterrupt(bool (*callback)(), bool onWatcher) {
  BreakCallback = callback;
  if (onWatcher) InstallInterruptHandling(false);
  RegisterExitHandler(SayExitHandlerRan);
  Say("ready\n");
  // Waited for in short steps: a sanitizer's run-time hands a signal over
  // only as a call returns, and an endless wait would hold it back.
  while (WaitForSingleObject(GetStdHandle(STD_INPUT_HANDLE), 100) == WAIT_TIMEOUT) {
  }
  Say("survived\n");
}

// Software exceptions: one that carries its own fault address, and the
// console's interrupt exception with interrupts ignored or not.
void RaiseFaceException() {
  ULONG_PTR address = 0x00012345;
  RaiseException(FaultAddressException, 0, 1, &address);
}
// A raised exception's address is where the raise returns to. As the last
// call of a function the raise would become a jump, and return into the
// caller's caller: the empty statement after it keeps the return here.
[[gnu::noinline]] void RaiseInterruptException() {
  SayLines(__LINE__ + 1, __LINE__ + 3);
  RaiseException(STATUS_CONTROL_C_EXIT, 0, 0, nullptr);
  __asm__ __volatile__("" : : : "memory");
}
void RaiseIgnoredInterruptException() {
  BreakCallback = AlwaysIgnore;
  InstallInterruptHandling(false);
  RaiseInterruptException();
}

struct ProbeCase {
  const char* Name;
  void (*Run)();
};

const ProbeCase Cases[] = {
    {"access-violation", AccessViolation},
    {"address-zero", [] { JumpTo(0); }},
    {"divide-by-zero", [] { DivideByZero(); }},
    {"stack-overflow", [] {
       SayLines(RecurseFirstLine, RecurseLastLine);
       Recurse(0);
     }},
    {"privileged-instruction", PrivilegedInstruction},
    {"illegal-instruction", IllegalInstruction},
    {"out-of-memory", OutOfMemory},
#if !defined(_WIN32)
    {"stack-reach-inside", [] { FaultBelowStackPointer(OverflowReach); }},
    {"stack-reach-outside", [] { FaultBelowStackPointer(OverflowReach + 4096); }},
#endif
    {"thread", FaultInThread},
    {"cursor-thread", FaultInCursorThread},
    {"exit-handler-faults", FaultInExitHandler},
    {"exit-handler-changes-code", ExitHandlerChangesCode},
    {"fault-while-terminating", FaultWhileTerminating},
    {"terminate-while-faulting", TerminateWhileFaulting},
    {"console-call-fault", FaultInConsoleCall},
    {"exit-handler-clears-address", ExitHandlerClearsAddress},
    {"floating-point-reset", FaultWithRoundingChanged},
    {"location", WriteToNothing},
    {"fault-address-exception", RaiseFaceException},
    {"interrupt-exception", [] {
       BreakCallback = BreaksEnd;
       InstallInterruptHandling(false);
       RaiseInterruptException();
     }},
    {"interrupt-exception-ignored", RaiseIgnoredInterruptException},
    {"interrupt-ignored", [] { WaitForInterrupt(BreaksIgnored, true); }},
    {"interrupt-ends", [] { WaitForInterrupt(BreaksEnd, true); }},
    {"interrupt-ignored-in-handler", [] {
       WaitForInterrupt(CountAndIgnore, false);
       SayLine("asked ", TimesAsked.load());
     }},
    {"interrupt-ends-in-handler", [] { WaitForInterrupt(BreaksEnd, false); }},
};

void Probe() {
  CountedString name = ArgumentAt(1);
  for (const ProbeCase& probe : Cases) {
    if (std::strlen(probe.Name) == name.Length && std::memcmp(probe.Name, name.Chars, name.Length) == 0) {
      probe.Run();
      Say("no fault\n");
      Terminate(0);
    }
  }
  Say("unknown case\n");
  Terminate(2);
}

}  // namespace

int main(int argc, char** argv) {
  PlatformCursorMove = ConsoleCalls.SetConsoleCursorPosition;
  ConsoleCalls.SetConsoleCursorPosition = ProbeCursorMove;
  PlatformScreenInfo = ConsoleCalls.GetConsoleScreenBufferInfo;
  ConsoleCalls.GetConsoleScreenBufferInfo = ProbeScreenInfo;
  StartProcess(argc, argv, Probe);
}
