// Everything the upgrade run says on ConsoleOut.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/counted_string.h"

// The end of a plain text line on standard output or standard error (the
// help, the version, the copy of a failure or a warning): each platform's
// own, so that `$(cfglift --version)` holds the version alone.
#if defined(_WIN32)
constexpr std::string_view PlainLineEnd = "\r\n";
#else
constexpr std::string_view PlainLineEnd = "\n";
#endif

enum class FailedStep {
  None,
  OldNameTooLong,
  NewNameTooLong,
  OldNameNotAnsi,
  NewNameNotAnsi,
  OpenOld,
  ReadOldFirst,
  AlreadyConverted,
  SameFile,
  IdentityUnknown,
  SameAsInput,
  CreateNew,
  ReadOld,
  WriteNew,
  CloseOld,
  TooManyFiles,  // Code holds the count
};

struct Failure {
  FailedStep Step = FailedStep::None;
  std::uint32_t Code = 0;  // the platform's error number, or 0
};

struct Names {
  CountedString Old;
  CountedString New;  // empty: standard output
};

// 64 bits: a file of more than 4 G lines keeps its numbers.
struct CutLines {
  std::uint64_t Count = 0;
  std::uint64_t FirstLine = 0;
};

// Text after the Ctrl-Z that ended the conversion.
struct TextAfterEnd {
  std::uint64_t CtrlZLine = 0;
  std::uint64_t Bytes = 0;  // 0 when nothing but the end of the file (or more Ctrl-Z) follows
  bool AtLeast = false;     // the count stopped short of the end: at a bound, or at a failed read
  std::uint32_t ReadError = 0;  // the platform's error number of that failed read, or 0
};

// The banner and the usage line: the run shows them in the console, the help
// prints them as its first lines.
inline constexpr std::string_view BannerLines[] = {
    "CFGLIFT.EXE For Quorvex for Tessaly",
    "Upgrades Quorvex 1.11 to 1.20 Config Files",
    "Copyright (C) Tessaly Software. All rights reserved.",
    "For use with licensed installations of Quorvex only.",
};
inline constexpr std::string_view UsageLine = "USE: CFGLIFT.EXE <old_configfile> <new_configfile>";

void ShowBanner();
void ShowUsage();
void ShowCompletion(const CutLines& cut, const TextAfterEnd& after);
void ShowFailure(const Failure& failure, const Names& names);
// A run over many files refuses them all for one name that the ANSI code
// page cannot spell: argument `index` of the files.
void ShowNameNotAnsi(std::int32_t index);
// The warnings of a conversion; each names the file when `name` is given.
void ShowWarnings(const CountedString* name, const CutLines& cut, const TextAfterEnd& after);

// What became of one file of an in-place run.
enum class InPlaceStep {
  Upgraded,
  AlreadyConverted,
  NameTooLong,
  Open,
  NotRegular,
  OtherLinks,
  Read,
  CreateNew,
  WriteNew,
  FlushNew,
  Changed,
  BackupExists,
  Backup,
  Replace,
  FolderNotFlushed,  // replaced, but perhaps not yet on the disk
};

struct InPlaceOutcome {
  InPlaceStep Step = InPlaceStep::Upgraded;
  std::uint32_t Code = 0;          // the platform's error number, or 0
  const char* Backup = nullptr;    // the backup's name, where one was asked for
};

// One line per file; a file not upgraded goes to standard error as well.
void ShowInPlaceOutcome(const CountedString& name, const InPlaceOutcome& outcome);
// "Upgrade completed!" when every file was upgraded or needed nothing.
void ShowInPlaceEnd(std::uint32_t files, std::uint32_t failed);

enum class CheckedLayout { Old, New, Unreadable };

struct CheckAnswer {
  CheckedLayout Layout = CheckedLayout::Old;
  std::uint32_t Code = 0;  // why it cannot be read; 0: it is no regular file
  std::uint64_t Records = 0;
  CutLines Cut;
  TextAfterEnd After;
};

// One plain line on standard output.
void PrintCheck(const CountedString& name, const CheckAnswer& answer);

// A short text for the common platform error numbers; empty for the rest.
const char* ErrorText(std::uint32_t code);
