// Frame-based exception handling over POSIX signals.
//
// Each thread that touches its exception chain (NtCurrentTeb) gets an
// alternate signal stack, so that a stack overflow can still be reported, and
// a dispatch stack. A fault signal is turned into an EXCEPTION_RECORD on the
// alternate stack; the signal handler then rewrites the interrupted context
// so that, once the kernel has restored the signal mask, the thread goes on
// in DispatchFault on the dispatch stack. The chain's handlers therefore
// run as ordinary code, never inside a signal handler, and a fault inside
// one of them (an exit handler, say) is dispatched like the first.
//
// The signal handler itself is async-signal-safe: no allocation, no locks.
//
// How signals map onto exception codes:
//   SIGSEGV near the stack pointer           EXCEPTION_STACK_OVERFLOW      (202)
//   SIGSEGV from a privileged instruction    EXCEPTION_PRIV_INSTRUCTION    (218)
//   SIGSEGV otherwise, SIGBUS                EXCEPTION_ACCESS_VIOLATION    (216)
//   SIGILL ILL_PRVOPC, ILL_PRVREG            EXCEPTION_PRIV_INSTRUCTION    (218)
//   SIGILL otherwise                         EXCEPTION_ILLEGAL_INSTRUCTION (217)
//   SIGFPE FPE_INTDIV                        EXCEPTION_INT_DIVIDE_BY_ZERO  (200)
//   SIGFPE FPE_INTOVF                        EXCEPTION_INT_OVERFLOW        (215)
//   SIGFPE FPE_FLTDIV                        EXCEPTION_FLT_DIVIDE_BY_ZERO  (200)
//   SIGFPE FPE_FLTOVF                        EXCEPTION_FLT_OVERFLOW        (205)
//   SIGFPE FPE_FLTUND                        EXCEPTION_FLT_UNDERFLOW       (206)
//   SIGFPE FPE_FLTRES                        EXCEPTION_FLT_INEXACT_RESULT  (208)
//   SIGFPE FPE_FLTINV                        EXCEPTION_FLT_INVALID_OPERATION (207)
//   SIGFPE FPE_FLTSUB                        EXCEPTION_ARRAY_BOUNDS_EXCEEDED (201)
// On x86-64 the kernel reports a privileged instruction as a general
// protection fault (SIGSEGV, SI_KERNEL), as it does a non-canonical address;
// the instruction's first bytes tell the two apart. On arm64 it reports one
// as any undefined instruction (SIGILL); the instruction word tells them
// apart. Arm64 raises no fault for an integer division by zero
// (the quotient is 0), so SIGFPE never comes from one there.
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"
#include "platform/posix/signals.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define SANITIZED_ADDRESSES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define SANITIZED_ADDRESSES 1
#endif
#endif

#if !defined(__x86_64__) && !defined(__aarch64__)
#error "the POSIX exception layer reads x86-64 and arm64 signal contexts"
#endif

struct CONTEXT {
  mcontext_t Registers;
};

namespace {

constexpr std::size_t AlternateStackSize = 64 * 1024;
// Room for the termination sequence: the exit handlers run here.
constexpr std::size_t DispatchStackSize = 1024 * 1024;
// A fault this close to the stack pointer is the stack running out.
constexpr std::uintptr_t OverflowReach = 64 * 1024;

// Plain data only: it is read inside the signal handler.
struct ThreadExceptionState {
  NT_TIB Tib;
  bool Prepared;
  unsigned char* AlternateStack;
  unsigned char* DispatchStack;  // lowest usable byte; a guard page lies below
};

thread_local ThreadExceptionState State;

// What the signal handler leaves on the dispatch stack for DispatchException.
struct PendingException {
  EXCEPTION_RECORD Record;
  CONTEXT Context;
  int Signal;  // 0 for an exception raised in software
};

// Both stacks of a thread in one mapping, the alternate one lowest:
// [alternate][guard page][dispatch]. Null when it cannot be had.
unsigned char* MapStacks() {
  std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t total = AlternateStackSize + page + DispatchStackSize;
  void* area = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  auto* bytes = static_cast<unsigned char*>(area);
  ::mprotect(bytes + AlternateStackSize, page, PROT_NONE);
  return bytes;
}

void UnmapStacks(unsigned char* area) {
  std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ::munmap(area, AlternateStackSize + page + DispatchStackSize);
}

#if defined(__x86_64__)
bool IsPrivilegedInstruction(std::uintptr_t pc) {
  const auto* code = reinterpret_cast<const unsigned char*>(pc);
  switch (code[0]) {
    case 0xF4:                                // hlt
    case 0xFA: case 0xFB:                     // cli, sti
    case 0xE4: case 0xE5: case 0xE6: case 0xE7:
    case 0xEC: case 0xED: case 0xEE: case 0xEF:  // in, out
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:  // ins, outs
      return true;
    case 0x0F:
      switch (code[1]) {
        case 0x01:                            // lgdt, lidt, lmsw, invlpg, ...
        case 0x06: case 0x08: case 0x09:      // clts, invd, wbinvd
        case 0x20: case 0x21: case 0x22: case 0x23:  // mov to or from cr, dr
        case 0x30: case 0x32:                 // wrmsr, rdmsr
          return true;
        default: return false;
      }
    default: return false;
  }
}
#else
bool IsPrivilegedInstruction(std::uintptr_t pc) {
  std::uint32_t word;
  std::memcpy(&word, reinterpret_cast<const void*>(pc), sizeof word);
  // A system register or system instruction (mrs, msr, sys, sysl) whose op1
  // is not 3 belongs to a higher exception level than the program's.
  if ((word & 0xFFC00000u) == 0xD5000000u && ((word >> 19) & 3u) != 0 && ((word >> 16) & 7u) != 3) return true;
  // hvc, smc; eret, drps
  if ((word & 0xFFE0001Fu) == 0xD4000002u || (word & 0xFFE0001Fu) == 0xD4000003u) return true;
  return word == 0xD69F03E0u || word == 0xD6BF03E0u;
}
#endif

DWORD ExceptionCodeOf(int signal, const siginfo_t* info, std::uintptr_t pc, std::uintptr_t sp) {
  switch (signal) {
    case SIGSEGV: {
      auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
      if (info->si_code == SI_KERNEL) {
        // No address comes with a general protection fault; pc may still be
        // unreadable (a jump into nowhere faults with SEGV_MAPERR instead).
        return pc != 0 && IsPrivilegedInstruction(pc)
                   ? EXCEPTION_PRIV_INSTRUCTION
                   : EXCEPTION_ACCESS_VIOLATION;
      }
      if (at != pc && at + OverflowReach >= sp && at < sp + 4096) return EXCEPTION_STACK_OVERFLOW;
      return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS: return EXCEPTION_ACCESS_VIOLATION;
    case SIGILL:
      if (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) return EXCEPTION_PRIV_INSTRUCTION;
#if defined(__aarch64__)
      // (by the instruction alone: emulators give other codes than ILL_ILLOPC)
      if (pc != 0 && IsPrivilegedInstruction(pc)) return EXCEPTION_PRIV_INSTRUCTION;
#endif
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    default: return EXCEPTION_ILLEGAL_INSTRUCTION;
  }
}

bool OnDispatchStack(std::uintptr_t sp) {
  auto low = reinterpret_cast<std::uintptr_t>(State.DispatchStack);
  return sp > low && sp <= low + DispatchStackSize;
}

// Offers the exception to the chain, newest first. Nothing is ever resumed:
// a handler that takes the exception ends the process from here. If none
// does, a fault takes its signal's default action and a raised exception
// ends the process with its code, as an unhandled exception would.
[[noreturn]] void DispatchException(PendingException* pending) {
  EXCEPTION_REGISTRATION_RECORD* registration = State.Tib.ExceptionList;
  while (registration != EXCEPTION_CHAIN_END && registration != nullptr) {
    EXCEPTION_REGISTRATION_RECORD* next = registration->Next;
    registration->Handler(&pending->Record, registration, &pending->Context, nullptr);
    registration = next;
  }
  if (pending->Signal == 0) ::_exit(static_cast<int>(pending->Record.ExceptionCode & 0xFF));
  posix_layer::DieOfSignal(pending->Signal);
}

// Where a fault signal's thread goes on, on the dispatch stack.
[[noreturn]] void DispatchFault(PendingException* pending) {
#if defined(SANITIZED_ADDRESSES)
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  posix_layer::ReleaseConsoleAfterFault();
  DispatchException(pending);
}

// The interrupted code's program counter and stack pointer.
void ReadPosition(const mcontext_t& registers, std::uintptr_t& pc, std::uintptr_t& sp) {
#if defined(__x86_64__)
  pc = static_cast<std::uintptr_t>(registers.gregs[REG_RIP]);
  sp = static_cast<std::uintptr_t>(registers.gregs[REG_RSP]);
#else
  pc = static_cast<std::uintptr_t>(registers.pc);
  sp = static_cast<std::uintptr_t>(registers.sp);
#endif
}

// Makes the thread go on in DispatchFault(pending) on the stack below
// `slot`, as if called there: aligned, with no return address and no frame
// to walk back to.
void ContinueInDispatch(mcontext_t& registers, std::uintptr_t slot) {
  auto dispatch = reinterpret_cast<std::uintptr_t>(&DispatchFault);
#if defined(__x86_64__)
  std::uintptr_t entry = slot - 8;
  *reinterpret_cast<std::uintptr_t*>(entry) = 0;
  registers.gregs[REG_RSP] = static_cast<greg_t>(entry);
  registers.gregs[REG_RBP] = 0;
  registers.gregs[REG_RIP] = static_cast<greg_t>(dispatch);
  registers.gregs[REG_RDI] = static_cast<greg_t>(slot);
#else
  registers.sp = slot;
  registers.regs[29] = 0;  // frame pointer
  registers.regs[30] = 0;  // link register
  registers.pc = dispatch;
  registers.regs[0] = slot;
#endif
}

void OnFault(int signal, siginfo_t* info, void* raw) {
  auto* context = static_cast<ucontext_t*>(raw);
  if (!State.Prepared || State.DispatchStack == nullptr || State.Tib.ExceptionList == EXCEPTION_CHAIN_END)
    posix_layer::DieOfSignal(signal);
  std::uintptr_t pc, sp;
  ReadPosition(context->uc_mcontext, pc, sp);
  DWORD code = ExceptionCodeOf(signal, info, pc, sp);

  // A fault during a dispatch goes on below it, unless the dispatch stack
  // itself ran out: then it starts afresh at the top, and registrations that
  // lived on the abandoned part leave the chain.
  std::uintptr_t top = reinterpret_cast<std::uintptr_t>(State.DispatchStack) + DispatchStackSize;
  std::uintptr_t base = top;
  if (OnDispatchStack(sp)) {
    if (code == EXCEPTION_STACK_OVERFLOW) {
      while (State.Tib.ExceptionList != EXCEPTION_CHAIN_END &&
             OnDispatchStack(reinterpret_cast<std::uintptr_t>(State.Tib.ExceptionList)))
        State.Tib.ExceptionList = State.Tib.ExceptionList->Next;
    } else {
      base = sp - 128;  // past the interrupted code's red zone
    }
  }
  std::uintptr_t slot = (base - sizeof(PendingException)) & ~static_cast<std::uintptr_t>(15);
  auto* pending = reinterpret_cast<PendingException*>(slot);
  std::memset(&pending->Record, 0, sizeof pending->Record);
  pending->Record.ExceptionCode = code;
  pending->Record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  pending->Record.ExceptionAddress = reinterpret_cast<LPVOID>(pc);
  if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_STACK_OVERFLOW) {
    // Whether the access was a write is not told by the signal.
    pending->Record.NumberParameters = 2;
    pending->Record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  pending->Context.Registers = context->uc_mcontext;
  pending->Signal = signal;

  ContinueInDispatch(context->uc_mcontext, slot);
#if defined(SANITIZED_ADDRESSES)
  // The address sanitizer must know the stack the thread goes on with; it
  // never comes back to the one it leaves.
  __sanitizer_start_switch_fiber(nullptr, State.DispatchStack, DispatchStackSize);
#endif
}

void InstallFaultSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  posix_layer::RouteFaultSignals(OnFault);
}

void PrepareThread() {
  State.Tib.ExceptionList = EXCEPTION_CHAIN_END;
  unsigned char* stacks = MapStacks();
  if (stacks == nullptr) {
    // Without them a fault takes the signal's default action.
    State.AlternateStack = State.DispatchStack = nullptr;
    State.Prepared = true;
    return;
  }
  State.AlternateStack = stacks;
  State.DispatchStack = stacks + AlternateStackSize + static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  stack_t alternate{};
  alternate.ss_sp = State.AlternateStack;
  alternate.ss_size = AlternateStackSize;
  ::sigaltstack(&alternate, nullptr);
  InstallFaultSignals();
  State.Prepared = true;
}

}  // namespace

TEB* NtCurrentTeb() {
  if (!State.Prepared) PrepareThread();
  return reinterpret_cast<TEB*>(&State.Tib);
}

void NTAPI RtlUnwind(LPVOID targetFrame, LPVOID, PEXCEPTION_RECORD record, LPVOID) {
  auto* target = static_cast<EXCEPTION_REGISTRATION_RECORD*>(targetFrame);
  DWORD flags = record->ExceptionFlags;
  record->ExceptionFlags |= target == nullptr ? EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND : EXCEPTION_UNWINDING;
  EXCEPTION_REGISTRATION_RECORD*& head = State.Tib.ExceptionList;
  while (head != EXCEPTION_CHAIN_END && head != nullptr && head != target) {
    EXCEPTION_REGISTRATION_RECORD* nested = head;
    head = nested->Next;
    nested->Handler(record, nested, nullptr, nullptr);
  }
  record->ExceptionFlags = flags;
}

[[gnu::noinline]] void RaiseException(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments) {
  NtCurrentTeb();
  PendingException pending{};
  pending.Record.ExceptionCode = code;
  pending.Record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
  pending.Record.ExceptionAddress = __builtin_return_address(0);
  if (count > EXCEPTION_MAXIMUM_PARAMETERS) count = EXCEPTION_MAXIMUM_PARAMETERS;
  pending.Record.NumberParameters = count;
  for (DWORD i = 0; i < count; ++i) pending.Record.ExceptionInformation[i] = arguments[i];
  // Nothing of ours ever resumes, so the walk never comes back here.
  DispatchException(&pending);
}

namespace posix_layer {

void ReleaseExceptionState() {
  if (!State.Prepared || State.AlternateStack == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  UnmapStacks(State.AlternateStack);
  State = ThreadExceptionState{};
}

}  // namespace posix_layer
