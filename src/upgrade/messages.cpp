/*
 * Turns the results of a run into sentences. A function here fills a local MessageLine piece by
 * piece and then sends it off: Show writes to ConsoleOut and, for failures and warnings, may add a
 * plain copy on standard error, while PrintCheck goes straight to standard output. Nothing is kept
 * between calls. ConsoleOut is a stream like the files, and a pending I/O error makes stream
 * writes do nothing, so UpgradeRun clears the latch before it reports a failure or the completion.
 */
#include "upgrade/messages.h"

#include <cstring>

#include "console/console_device.h"
#include "textio/text_stream.h"

namespace {

// One message line, put together before it is shown, so that the same text
// can go to the console and, as a plain line, to a file or a pipe. Two names
// of 255 bytes and the words around them fit. A name is kept twice: as its
// bytes, for a file, and as the console spells it, for the screen.
class MessageLine {
 public:
  // The text enters both buffers unchanged, without ConsoleSpelling, which suits the ASCII words
  // and digits added here. A file name belongs in AddName instead.
  void Add(std::string_view text) {
    Append(text_, length_, text);
    Append(shown_, shownLength_, text);
  }

  // A control byte in a name would split the line or move the cursor.
  void AddName(const CountedString& name) { AddName(name.View()); }
  // Also takes the backup's name, which comes as a C string; that pointer must not be null. A name
  // longer than the local buffer is cut to its size.
  void AddName(std::string_view name) {
    char bytes[ConsoleSpellingRoom];
    std::uint32_t length = 0;
    for (char c : name) {
      if (length == sizeof bytes) break;
      // Where char is signed, a byte such as 0xE9 is -23 and would pass for a control byte; as
      // unsigned it is 233 and stays in the name.
      unsigned char byte = static_cast<unsigned char>(c);
      bytes[length++] = (byte < 32 || byte == 127) ? '?' : static_cast<char>(byte);
    }
    Append(text_, length_, {bytes, length});
    char shown[ConsoleSpellingRoom];
    // The console's spelling is made from the cleaned bytes, so the '?' marks show there too. It
    // has its own count, since the two forms need not be equally long.
    std::uint32_t count = ConsoleSpelling(bytes, length, shown, sizeof shown);
    Append(shown_, shownLength_, {shown, count});
  }

  // Counts are grouped by thousands (1,145); error numbers are not.
  void AddNumber(std::uint64_t value, bool grouped = false) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    std::uint32_t count = FormatDigits(value, digits);
    for (std::uint32_t i = 0; i < count; ++i) {
      Add({&digits[i], 1});
      // Digits still to come after this one. For 1234567 it is 6 after the 1 and 3 after the 4,
      // which gives 1,234,567; the test for 0 keeps a comma off the end.
      std::uint32_t after = count - 1 - i;
      if (grouped && after != 0 && after % 3 == 0) Add(",");
    }
  }

  // On the console always; a failure or a warning also on standard error
  // when standard output is no console, so that a script sees it.
  void Show(bool alsoToErrorOutput) const {
    // A line can be longer than one CountedString holds, so it goes out in parts: 300 bytes as 255
    // and 45. Each turn drops what ToCounted took, without which the loop would not end.
    std::string_view rest(shown_, shownLength_);
    while (!rest.empty()) {
      CountedString part = ToCounted(rest);
      WriteText(ConsoleOut, part, 0);
      rest.remove_prefix(part.Length);
    }
    WriteLineEnd(ConsoleOut);
    // When standard output is a console, standard error gets nothing, even if it is redirected:
    // the user has the line on the screen already.
    if (alsoToErrorOutput && !StandardOutputIsConsole()) WritePlain(GetStdHandle(STD_ERROR_HANDLE));
  }

  // As a plain line, with the platform's own line end; a console shows the
  // bytes written to it in its own code page too.
  void WritePlain(HANDLE handle) const {
    // GetConsoleMode succeeds only on a console handle, so its result is the test; the mode itself
    // is not used.
    DWORD mode = 0;
    bool console = GetConsoleMode(handle, &mode) != FALSE;
    // Text and length must come from the same pair, as the two spellings can differ in length.
    const char* text = console ? shown_ : text_;
    std::size_t length = console ? shownLength_ : length_;
    // Sized for a full buffer and the line end. It serves shown_ too, because both buffers have
    // the same size.
    char line[sizeof text_ + PlainLineEnd.size()];
    std::memcpy(line, text, length);
    std::memcpy(line + length, PlainLineEnd.data(), PlainLineEnd.size());
    // Text and line end leave in one call, so that another writer to the same pipe is less likely
    // to get between them.
    WriteHandle(handle, line, static_cast<std::uint32_t>(length + PlainLineEnd.size()));
  }

 private:
  static bool StandardOutputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
  }

  // Keeps length at or below Size by cutting what does not fit: with 10 bytes left, a text of 12
  // loses its last 2, and later texts add nothing. No terminator is written.
  template <std::size_t Size>
  static void Append(char (&to)[Size], std::size_t& length, std::string_view text) {
    std::size_t room = Size - length;
    std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(to + length, text.data(), count);
    length += count;
  }

  // Left uninitialised: only the first length_ bytes, and in shown_ the first shownLength_, may be
  // read.
  char text_[ConsoleSpellingRoom];
  std::size_t length_ = 0;
  char shown_[ConsoleSpellingRoom];
  std::size_t shownLength_ = 0;
};

// For lines that are neither a failure nor a warning: they get no copy on standard error.
void SayLine(std::string_view text) {
  MessageLine line;
  line.Add(text);
  line.Show(false);
}

void EndLine() { WriteLineEnd(ConsoleOut); }

// Without a second argument the records go to standard output, and the sentence then says so where
// the name would stand.
void AddNewName(MessageLine& line, const Names& names) {
  if (names.New.Length == 0) {
    line.Add("standard output");
  } else {
    line.AddName(names.New);
  }
}

// Code 5 gives " (error 5: access denied)"; a code that ErrorText has no words for gives the
// number alone, as in " (error 9999)".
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
  for (std::string_view line : BannerLines) SayLine(line);
  EndLine();
}

void ShowUsage() {
  SayLine(UsageLine);
  EndLine();
}

// The single-file run has only one old file, so the null name leaves it out of the warnings.
void ShowCompletion(const CutLines& cut, const TextAfterEnd& after) {
  SayLine("Upgrade completed!");
  ShowWarnings(nullptr, cut, after);
}

// Shows up to two separate lines, one for cut lines and one for text after a Ctrl-Z, and nothing
// when neither applies.
void ShowWarnings(const CountedString* name, const CutLines& cut, const TextAfterEnd& after) {
  auto begin = [name](MessageLine& line) {
    line.Add("Warning: ");
    if (name == nullptr) return;
    line.AddName(*name);
    line.Add(": ");
  };
  if (cut.Count != 0) {
    MessageLine line;
    begin(line);
    line.AddNumber(cut.Count, true);
    if (cut.Count == 1) {
      line.Add(" line longer than 255 bytes was cut (line ");
    } else {
      line.Add(" lines longer than 255 bytes were cut (first at line ");
    }
    line.AddNumber(cut.FirstLine, true);
    line.Add(").");
    line.Show(true);
  }
  // A read that fails after nothing but Ctrl-Z bytes leaves Bytes at 0 and ReadError set, so
  // either value calls for the warning.
  if (after.Bytes != 0 || after.ReadError != 0) {
    MessageLine line;
    begin(line);
    line.Add("the old file's text ends at a Ctrl-Z in line ");
    line.AddNumber(after.CtrlZLine, true);
    line.Add("; ");
    if (after.Bytes != 0) {
      if (after.AtLeast) line.Add("at least ");
      line.AddNumber(after.Bytes, true);
      // The singular needs an exact count of 1; "at least 1" takes the plural. A pipe counted to
      // its bound gives "at least 65,536 bytes after it were not converted".
      line.Add(after.Bytes == 1 && !after.AtLeast ? " byte after it was not converted"
                                                  : " bytes after it were not converted");
      if (after.ReadError != 0) {
        line.Add(", reading on failed");
        AddError(line, after.ReadError);
      }
    } else {
      line.Add("what follows it cannot be read");
      AddError(line, after.ReadError);
    }
    line.Add(".");
    line.Show(true);
  }
}

// Gives the position, counted from 1 after the options, and not the name: what arrived is a
// look-alike and could mislead. The index must not be negative, or the cast makes it a huge
// number.
void ShowNameNotAnsi(std::int32_t index) {
  MessageLine line;
  line.Add("Upgrade failed: file name ");
  line.AddNumber(static_cast<std::uint64_t>(index));
  line.Add(" has a character outside the ANSI code page; no file was touched");
  line.Show(true);
}

// Has no default case, so a compiler that checks enum switches can point out a new step without a
// text.
void ShowFailure(const Failure& failure, const Names& names) {
  MessageLine line;
  line.Add("Upgrade failed: ");
  switch (failure.Step) {
    case FailedStep::None: break;
    // These four texts leave the name out, because the one that arrived may be cut or spelt
    // differently from the one the user gave.
    case FailedStep::OldNameTooLong: line.Add("the old file's name is longer than 255 bytes"); break;
    case FailedStep::NewNameTooLong: line.Add("the new file's name is longer than 255 bytes"); break;
    case FailedStep::OldNameNotAnsi: line.Add("the old file's name has a character outside the ANSI code page"); break;
    case FailedStep::NewNameNotAnsi: line.Add("the new file's name has a character outside the ANSI code page"); break;
    case FailedStep::OpenOld:
      line.Add("cannot open ");
      line.AddName(names.Old);
      AddError(line, failure.Code);
      break;
    // Happens during the layout check, before the new file is opened, so unlike ReadOld it says
    // nothing of an incomplete new file.
    case FailedStep::ReadOldFirst:
      line.Add("cannot read ");
      line.AddName(names.Old);
      AddError(line, failure.Code);
      break;
    case FailedStep::AlreadyConverted:
      line.AddName(names.Old);
      line.Add(" is already in the 1.20 layout");
      break;
    // For this step and the next two, UpgradeRun has replaced the special code with the step and
    // set Code to 0, so there is no error number to show.
    case FailedStep::SameFile:
      AddNewName(line, names);
      line.Add(" is the same file as ");
      line.AddName(names.Old);
      break;
    case FailedStep::IdentityUnknown:
      line.Add("cannot tell whether ");
      AddNewName(line, names);
      line.Add(" is the same file as ");
      line.AddName(names.Old);
      break;
    case FailedStep::SameAsInput:
      AddNewName(line, names);
      line.Add(" is the same file as standard input");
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
    // Covers the closing of the new file, or the last write to standard output, as well as the
    // writes in the record loop.
    case FailedStep::WriteNew:
      line.Add("cannot write ");
      AddNewName(line, names);
      AddError(line, failure.Code);
      line.Add("; ");
      AddNewName(line, names);
      line.Add(" is incomplete");
      break;
    // Only the first failure is kept, so reaching this step means the new file was written and
    // closed; it is not called incomplete.
    case FailedStep::CloseOld:
      line.Add("cannot close ");
      line.AddName(names.Old);
      AddError(line, failure.Code);
      break;
    case FailedStep::TooManyFiles:
      line.AddNumber(failure.Code);
      line.Add(" file names given (to upgrade each in place: --in-place)");
      break;
  }
  line.Show(true);
}

// A step counts as failed unless its case says otherwise, so a new one reaches standard error by
// default.
void ShowInPlaceOutcome(const CountedString& name, const InPlaceOutcome& outcome) {
  MessageLine line;
  line.AddName(name);
  bool failed = true;
  auto errorAfter = [&](std::string_view text) {
    line.Add(text);
    AddError(line, outcome.Code);
  };
  switch (outcome.Step) {
    case InPlaceStep::Upgraded:
      failed = false;
      line.Add(": upgraded");
      if (outcome.Backup != nullptr) {
        line.Add(", its old bytes kept as ");
        line.AddName(outcome.Backup);
      }
      break;
    case InPlaceStep::AlreadyConverted:
      failed = false;
      line.Add(": already in the 1.20 layout, left as it is");
      break;
    case InPlaceStep::NameTooLong: line.Add(": not upgraded: the name is longer than 255 bytes"); break;
    case InPlaceStep::Open: errorAfter(": not upgraded: cannot open it"); break;
    case InPlaceStep::NotRegular: line.Add(": not upgraded: not a regular file"); break;
    case InPlaceStep::OtherLinks:
      line.Add(": not upgraded: it has other hard links, which replacing it would part from it");
      break;
    case InPlaceStep::Read: errorAfter(": not upgraded: cannot read it"); break;
    case InPlaceStep::CreateNew: errorAfter(": not upgraded: cannot create the new file in its folder"); break;
    case InPlaceStep::WriteNew: errorAfter(": not upgraded: cannot write the new file"); break;
    case InPlaceStep::FlushNew: errorAfter(": not upgraded: cannot flush the new file to the disk"); break;
    case InPlaceStep::Changed:
      line.Add(": not upgraded: another program changed it meanwhile, and it is left as that program left it");
      break;
    // This step and Backup need outcome.Backup to be set: unlike Upgraded, they use it without a
    // null test.
    case InPlaceStep::BackupExists:
      line.Add(": not upgraded: ");
      line.AddName(outcome.Backup);
      line.Add(" exists already");
      break;
    case InPlaceStep::Backup:
      line.Add(": not upgraded: cannot make ");
      line.AddName(outcome.Backup);
      AddError(line, outcome.Code);
      break;
    case InPlaceStep::Replace: errorAfter(": not upgraded: cannot replace it with the new file"); break;
    // Stays marked as failed although the file was replaced, so that the doubt about the disk
    // reaches standard error too.
    case InPlaceStep::FolderNotFlushed:
      errorAfter(": upgraded, but its folder cannot be flushed, so the change may not be on the disk yet");
      break;
  }
  line.Show(failed);
}

// The noun follows the number of files, not of failures: 1 failure among 3 gives "1 of 3 files
// were not upgraded".
void ShowInPlaceEnd(std::uint32_t files, std::uint32_t failed) {
  if (failed == 0) {
    SayLine("Upgrade completed!");
    return;
  }
  MessageLine line;
  line.Add("Upgrade failed: ");
  line.AddNumber(failed, true);
  line.Add(" of ");
  line.AddNumber(files, true);
  line.Add(files == 1 ? " file was not upgraded" : " files were not upgraded");
  line.Show(true);
}

// Bypasses ConsoleOut and Show, so a script finds the answer, even for an unreadable file, on
// standard output.
void PrintCheck(const CountedString& name, const CheckAnswer& answer) {
  MessageLine line;
  line.AddName(name);
  switch (answer.Layout) {
    case CheckedLayout::Unreadable:
      if (answer.Code == 0) {
        line.Add(": cannot be read: not a regular file");
      } else {
        line.Add(": cannot be read");
        AddError(line, answer.Code);
      }
      break;
    case CheckedLayout::Old:
    case CheckedLayout::New:
      line.Add(answer.Layout == CheckedLayout::Old ? ": 1.11 layout, " : ": 1.20 layout, ");
      line.AddNumber(answer.Records, true);
      line.Add(answer.Records == 1 ? " record" : " records");
      if (answer.Cut.Count != 0) {
        line.Add("; ");
        line.AddNumber(answer.Cut.Count, true);
        line.Add(answer.Cut.Count == 1 ? " line longer than 255 bytes would be cut (line "
                                       : " lines longer than 255 bytes would be cut (first at line ");
        line.AddNumber(answer.Cut.FirstLine, true);
        line.Add(")");
      }
      if (answer.After.Bytes != 0) {
        line.Add("; the text ends at a Ctrl-Z in line ");
        line.AddNumber(answer.After.CtrlZLine, true);
        line.Add(", and ");
        line.AddNumber(answer.After.Bytes, true);
        line.Add(answer.After.Bytes == 1 ? " byte after it would not be converted"
                                         : " bytes after it would not be converted");
      }
      break;
  }
  line.WritePlain(GetStdHandle(STD_OUTPUT_HANDLE));
}

// Every number the platform layer maps an errno to, and those Windows (or
// Wine) gives for the files, pipes and devices a run meets.
const char* ErrorText(std::uint32_t code) {
  // The texts are literals, so the caller frees nothing. They have no capital or full stop because
  // AddError sets them inside brackets in a sentence.
  switch (code) {
    case 1: return "invalid function";
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    case 8: return "not enough memory";
    case 14: return "out of memory";
    case 15: return "drive not found";
    case 17: return "not the same device";
    case 19: return "write protected";
    case 20: return "unknown unit";
    case 21: return "device not ready";
    case 23: return "data error";
    case 25: return "seek error";
    case 29: return "write fault";
    case 30: return "read fault";
    case 31: return "device not functioning";
    case 32: return "sharing violation";
    case 33: return "lock violation";
    case 38: return "end of file";
    // Windows has two numbers for a full disk, this one and 112, and both get the same words.
    case 39: return "disk full";
    case 50: return "not supported";
    case 53: return "network path not found";
    case 59: return "network error";
    case 64: return "network name gone";
    case 67: return "network name not found";
    case 80: return "file exists";
    case 87: return "invalid parameter";
    case 109: return "broken pipe";
    case 110: return "open failed";
    case 112: return "disk full";
    case 123: return "invalid name";
    case 145: return "folder not empty";
    case 161: return "bad path name";
    case 170: return "in use";
    case 183: return "already exists";
    case 206: return "name too long";
    case 223: return "file too large";
    case 231: return "pipe busy";
    case 232: return "pipe closing";
    case 233: return "pipe not connected";
    case 267: return "not a folder";
    case 1005: return "unrecognised volume";
    case 1117: return "device error";
    case 1392: return "file corrupt";
    case 1921: return "name cannot be resolved";
    // An empty text and not null: AddError reads the first character without a null test to decide
    // whether to add the colon.
    default: return "";
  }
}
