#include "upgrade/messages.h"

#include "textio/text_stream.h"

namespace {

// A message line may be longer than one string holds: it is written in parts.
void Say(std::string_view part) {
  while (!part.empty()) {
    CountedString text = ToCounted(part);
    WriteText(ConsoleOut, text, 0);
    part.remove_prefix(text.Length);
  }
}

void Say(const CountedString& part) { WriteText(ConsoleOut, part, 0); }

void SayNumber(std::uint32_t value) { WriteDecimal(ConsoleOut, static_cast<std::int32_t>(value), 0); }

void EndLine() { WriteLineEnd(ConsoleOut); }

void SayLine(std::string_view text) {
  Say(text);
  EndLine();
}

void SayNewName(const Names& names) {
  if (names.New.Length == 0) {
    Say("standard output");
  } else {
    Say(names.New);
  }
}

void SayError(std::uint32_t code) {
  Say(" (error ");
  SayNumber(code);
  const char* text = ErrorText(code);
  if (text[0] != '\0') {
    Say(": ");
    Say(text);
  }
  Say(")");
}

}  // namespace

void ShowBanner() {
  EndLine();
  SayLine("CFGLIFT.EXE For Quorvex for Tessaly");
  SayLine("Upgrades Quorvex 1.11 to 1.20 Config Files");
  SayLine("Copyright (C) Tessaly Software. All rights reserved.");
  SayLine("For use with licensed installations of Quorvex only.");
  EndLine();
}

void ShowUsage() {
  SayLine("USE: CFGLIFT.EXE <old_configfile> <new_configfile>");
  EndLine();
}

void ShowCompletion(const CutLines& cut) {
  SayLine("Upgrade completed!");
  if (cut.Count == 0) return;
  Say("Warning: ");
  SayNumber(cut.Count);
  if (cut.Count == 1) {
    Say(" line longer than 255 characters was cut (line ");
  } else {
    Say(" lines longer than 255 characters were cut (first at line ");
  }
  SayNumber(cut.FirstLine);
  SayLine(").");
}

void ShowFailure(const Failure& failure, const Names& names) {
  Say("Upgrade failed: ");
  switch (failure.Step) {
    case FailedStep::None: break;
    case FailedStep::OldNameTooLong: Say("the old file's name is longer than 255 characters"); break;
    case FailedStep::NewNameTooLong: Say("the new file's name is longer than 255 characters"); break;
    case FailedStep::OpenOld:
      Say("cannot open ");
      Say(names.Old);
      SayError(failure.Code);
      break;
    case FailedStep::SameFile:
      SayNewName(names);
      Say(" is the same file as ");
      Say(names.Old);
      break;
    case FailedStep::CreateNew:
      Say("cannot create ");
      SayNewName(names);
      SayError(failure.Code);
      break;
    case FailedStep::ReadOld:
      Say("cannot read ");
      Say(names.Old);
      SayError(failure.Code);
      Say("; ");
      SayNewName(names);
      Say(" is incomplete");
      break;
    case FailedStep::WriteNew:
      Say("cannot write ");
      SayNewName(names);
      SayError(failure.Code);
      Say("; ");
      SayNewName(names);
      Say(" is incomplete");
      break;
    case FailedStep::CloseOld:
      Say("cannot close ");
      Say(names.Old);
      SayError(failure.Code);
      break;
  }
  EndLine();
}

const char* ErrorText(std::uint32_t code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    case 8: return "not enough memory";
    case 19: return "write protected";
    case 32: return "sharing violation";
    case 33: return "lock violation";
    case 87: return "invalid parameter";
    case 109: return "broken pipe";
    case 112: return "disk full";
    case 123: return "invalid name";
    case 206: return "name too long";
    case 223: return "file too large";
    case 232: return "pipe closing";
    case 1117: return "device error";
    default: return "";
  }
}
