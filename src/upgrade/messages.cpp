#include "upgrade/messages.h"

#include <cstring>

#include "textio/text_stream.h"

namespace {

// One message line, put together before it is shown, so that the same bytes
// can go to the console and, as a plain line, to standard error. Two names of
// 255 bytes and the words around them fit.
class MessageLine {
 public:
  void Add(std::string_view text) {
    std::size_t room = sizeof text_ - length_;
    std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(text_ + length_, text.data(), count);
    length_ += count;
  }

  // A control byte in a name would split the line or move the cursor.
  void AddName(const CountedString& name) {
    for (std::uint8_t i = 0; i < name.Length; ++i) {
      unsigned char byte = static_cast<unsigned char>(name.Chars[i]);
      char shown = (byte < 32 || byte == 127) ? '?' : static_cast<char>(byte);
      Add({&shown, 1});
    }
  }

  void AddNumber(std::uint32_t value) {
    char digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) Add({&digits[--count], 1});
  }

  // On the console always; a failure or a warning also on standard error
  // when standard output is no console, so that a script sees it.
  void Show(bool alsoToErrorOutput) const {
    std::string_view rest(text_, length_);
    while (!rest.empty()) {
      CountedString part = ToCounted(rest);
      WriteText(ConsoleOut, part, 0);
      rest.remove_prefix(part.Length);
    }
    WriteLineEnd(ConsoleOut);
    if (alsoToErrorOutput && !StandardOutputIsConsole()) WriteToErrorOutput();
  }

 private:
  static bool StandardOutputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
  }

  void WriteToErrorOutput() const {
#if defined(_WIN32)
    constexpr std::string_view LineEnd = "\r\n";
#else
    constexpr std::string_view LineEnd = "\n";
#endif
    char line[sizeof text_ + LineEnd.size()];
    std::memcpy(line, text_, length_);
    std::memcpy(line + length_, LineEnd.data(), LineEnd.size());
    WriteHandle(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<std::uint32_t>(length_ + LineEnd.size()));
  }

  char text_[768];
  std::size_t length_ = 0;
};

void SayLine(std::string_view text) {
  MessageLine line;
  line.Add(text);
  line.Show(false);
}

void EndLine() { WriteLineEnd(ConsoleOut); }

void AddNewName(MessageLine& line, const Names& names) {
  if (names.New.Length == 0) {
    line.Add("standard output");
  } else {
    line.AddName(names.New);
  }
}

void AddError(MessageLine& line, std::uint32_t code) {
  line.Add(" (error ");
  line.AddNumber(code);
  const char* text = ErrorText(code);
  if (text[0] != '\0') {
    line.Add(": ");
    line.Add(text);
  }
  line.Add(")");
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
  MessageLine line;
  line.Add("Warning: ");
  line.AddNumber(cut.Count);
  if (cut.Count == 1) {
    line.Add(" line longer than 255 characters was cut (line ");
  } else {
    line.Add(" lines longer than 255 characters were cut (first at line ");
  }
  line.AddNumber(cut.FirstLine);
  line.Add(").");
  line.Show(true);
}

void ShowFailure(const Failure& failure, const Names& names) {
  MessageLine line;
  line.Add("Upgrade failed: ");
  switch (failure.Step) {
    case FailedStep::None: break;
    case FailedStep::OldNameTooLong: line.Add("the old file's name is longer than 255 characters"); break;
    case FailedStep::NewNameTooLong: line.Add("the new file's name is longer than 255 characters"); break;
    case FailedStep::OpenOld:
      line.Add("cannot open ");
      line.AddName(names.Old);
      AddError(line, failure.Code);
      break;
    case FailedStep::SameFile:
      AddNewName(line, names);
      line.Add(" is the same file as ");
      line.AddName(names.Old);
      break;
    case FailedStep::CreateNew:
      line.Add("cannot create ");
      AddNewName(line, names);
      AddError(line, failure.Code);
      break;
    case FailedStep::ReadOld:
      line.Add("cannot read ");
      line.AddName(names.Old);
      AddError(line, failure.Code);
      line.Add("; ");
      AddNewName(line, names);
      line.Add(" is incomplete");
      break;
    case FailedStep::WriteNew:
      line.Add("cannot write ");
      AddNewName(line, names);
      AddError(line, failure.Code);
      line.Add("; ");
      AddNewName(line, names);
      line.Add(" is incomplete");
      break;
    case FailedStep::CloseOld:
      line.Add("cannot close ");
      line.AddName(names.Old);
      AddError(line, failure.Code);
      break;
  }
  line.Show(true);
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
