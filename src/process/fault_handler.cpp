// Processor exceptions become faults: a fault number, a fault address and
// the termination sequence, on the faulting thread. Nothing is resumed.
#include "process/process.h"

namespace {

struct FaultTableRow {
  DWORD Code;
  std::uint8_t Number;
};

// Searched from the top; a code that is not here is fault 217.
const FaultTableRow FaultTable[] = {
    {0xC000008Cu, 201},  // EXCEPTION_ARRAY_BOUNDS_EXCEEDED
    {0xC000008Du, 209},  // EXCEPTION_FLT_DENORMAL_OPERAND
    {0xC000008Eu, 200},  // EXCEPTION_FLT_DIVIDE_BY_ZERO
    {0xC000008Fu, 208},  // EXCEPTION_FLT_INEXACT_RESULT
    {0xC0000090u, 207},  // EXCEPTION_FLT_INVALID_OPERATION
    {0xC0000091u, 205},  // EXCEPTION_FLT_OVERFLOW
    {0xC0000092u, 207},  // EXCEPTION_FLT_STACK_CHECK
    {0xC0000093u, 206},  // EXCEPTION_FLT_UNDERFLOW
    {0xC0000094u, 200},  // EXCEPTION_INT_DIVIDE_BY_ZERO
    {0xC0000095u, 215},  // EXCEPTION_INT_OVERFLOW
    {0xC0000096u, 218},  // EXCEPTION_PRIV_INSTRUCTION
    {0xC0000005u, 216},  // EXCEPTION_ACCESS_VIOLATION
    {0xC00000FDu, 202},  // EXCEPTION_STACK_OVERFLOW
    {0xC000013Au, 217},  // STATUS_CONTROL_C_EXIT
};

constexpr int MaximumFaultFilters = 4;
// Newest first; set once at start-up and never removed.
FaultFilter FaultFilters[MaximumFaultFilters];
int FaultFilterCount = 0;

std::int32_t FaultNumberOf(DWORD code) {
  for (const FaultTableRow& row : FaultTable)
    if (row.Code == code) return row.Number;
  return 217;
}

[[noreturn]] void RaiseFaultFor(const EXCEPTION_RECORD& record) {
  if (record.ExceptionCode == FaultAddressException) {
    RaiseFault(217, static_cast<std::uintptr_t>(record.ExceptionInformation[0]));
  }
  RaiseExceptionFault(FaultNumberOf(record.ExceptionCode), reinterpret_cast<std::uintptr_t>(record.ExceptionAddress),
                      record.ExceptionCode);
}

}  // namespace

void AddFaultFilter(FaultFilter filter) {
  if (FaultFilterCount == MaximumFaultFilters) return;
  for (int i = FaultFilterCount; i > 0; --i) FaultFilters[i] = FaultFilters[i - 1];
  FaultFilters[0] = filter;
  ++FaultFilterCount;
}

EXCEPTION_DISPOSITION NTAPI FaultHandler(EXCEPTION_RECORD* record, LPVOID frame, CONTEXT* context,
                                         LPVOID dispatcherContext) {
  for (int i = 0; i < FaultFilterCount; ++i) {
    std::int32_t disposition = FaultFilters[i](record, frame, context, dispatcherContext);
    if (disposition != 0) return static_cast<EXCEPTION_DISPOSITION>(disposition);
  }
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;

  ResetFloatingPoint();
  // Everything nested inside this frame is unwound; the fault then goes on
  // here, on the faulting thread, with the record still at hand.
  EXCEPTION_RECORD* volatile kept = record;
  RtlUnwind(frame, &&unwound, record, nullptr);
unwound:
#if defined(__i386__)
  // The 32-bit unwinder does not promise to keep the callee-saved registers.
  __asm__ __volatile__("" : : : "ebx", "esi", "edi", "memory");
#endif
  RaiseFaultFor(*kept);
}

void InstallFaultHandler(EXCEPTION_REGISTRATION_RECORD& registration) {
  NT_TIB* block = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
  registration.Next = block->ExceptionList;
  registration.Handler = FaultHandler;
  block->ExceptionList = &registration;
}

void RemoveFaultHandler(EXCEPTION_REGISTRATION_RECORD& registration) {
  NT_TIB* block = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
  if (block->ExceptionList == &registration) block->ExceptionList = registration.Next;
}
