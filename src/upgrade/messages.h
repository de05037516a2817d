// Everything the upgrade run says on ConsoleOut.
#pragma once

#include <cstdint>

#include "textio/counted_string.h"

enum class FailedStep {
  None,
  OldNameTooLong,
  NewNameTooLong,
  OpenOld,
  SameFile,
  CreateNew,
  ReadOld,
  WriteNew,
  CloseOld,
};

struct Failure {
  FailedStep Step = FailedStep::None;
  std::uint32_t Code = 0;  // the platform's error number, or 0
};

struct Names {
  CountedString Old;
  CountedString New;  // empty: standard output
};

struct CutLines {
  std::uint32_t Count = 0;
  std::uint32_t FirstLine = 0;
};

void ShowBanner();
void ShowUsage();
void ShowCompletion(const CutLines& cut);
void ShowFailure(const Failure& failure, const Names& names);

// A short text for the common platform error numbers; empty for the rest.
const char* ErrorText(std::uint32_t code);
