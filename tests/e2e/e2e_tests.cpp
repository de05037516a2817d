// The built program, run as a user runs it, on small files whose every byte
// is known. The same tables run against the Windows build through a runner
// (CFGLIFT_RUNNER); the cases that need Linux itself say so and are skipped.
// Standard output is never a console here, so no message may reach it: what
// the console shows is checked in a real terminal (tests/tmux).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

// Messages are written into the console's cells, never through the handle:
// a file or a pipe gets the records of a one-argument run and nothing else.
void ExpectOnlyRecords(const ChildOutcome& run, const std::string& records = "") {
  EXPECT_EQ(run.Output, records) << "with standard output redirected none of the messages appear in it";
}

// A failure or a warning is also written to standard error, as a plain line,
// whenever standard output is no console, as it never is here. `text` holds
// its lines without their line ends, separated by LF.
std::string ErrorLine(const std::string& text) {
  if (text.empty()) return text;
  std::string lineEnd = WindowsProgram() ? "\r\n" : "\n";
  std::string lines;
  for (char c : text) lines += c == '\n' ? lineEnd : std::string(1, c);
  return lines + lineEnd;
}

ChildSetup Calling(std::vector<std::string> arguments) {
  ChildSetup setup;
  setup.Arguments = std::move(arguments);
  return setup;
}

// ---------------------------------------------------------------------------
// Conversions: old bytes in, new bytes out, exit 0.

struct Conversion {
  std::string Name;
  std::string Old;
  std::string New;
  std::string Warning = "";  // on standard error, without its line end; empty for none
};

// A record of the 1.20 layout, 508 bytes: two of them end 8 bytes short of
// the 1,024 that the layout check reads.
const std::string LongConvertedRecord = Line(250) + "\r\n" + Line(250, 'B') + "\r\n23\r\n";

std::vector<Conversion> Conversions() {
  std::vector<Conversion> cases = {
      // A file that reads as converted only as far as up to its ninth line,
      // or to byte 1,024, is no converted one.
      {"NinthLineNot23", "key\r\nvalue\r\n23\r\nother\r\nx\r\n23\r\na\r\nb\r\n24\r\n",
       Records({"key", "value", "23", "other", "x", "23", "a", "b", "24", ""})},
      {"LfLineEndBeforeByte1024", LongConvertedRecord + LongConvertedRecord + "ab\ncd\n",
       Records({Line(250), Line(250, 'B'), "23", Line(250), Line(250, 'B'), "23", "ab", "cd"})},
      {"EmptyFile", "", "\r\n\r\n23\r\n"},
      {"ThreeLines", "A\r\nB\r\nC\r\n", Records({"A", "B", "C", ""})},
      {"LastLineWithoutLineEnd", "A\r\nB\r\nC", Records({"A", "B", "C", ""})},
      {"ExtraEmptyLine", "A\r\nB\r\n\r\n", Records({"A", "B", "", ""})},
      {"LfLineEnds", "A\nB\nC\nD\n", Records({"A", "B", "C", "D"})},
      {"CrLfLineEnds", "A\r\nB\r\nC\r\nD\r\n", Records({"A", "B", "C", "D"})},
      // 255 bytes, then a CR LF that straddles the second and third blocks.
      {"Line255Whole", Line(255) + "\r\nB\r\n", Records({Line(255), "B"})},
      {"Line300Cut", Line(300) + "\r\nnext\r\nC\r\nD\r\n", Records({Line(255), "next", "C", "D"}),
       "Warning: 1 line longer than 255 bytes was cut (line 1)."},
      {"Line256CutByOne", "A\r\n" + Line(256) + "\nC\n", Records({"A", Line(255), "C", ""}),
       "Warning: 1 line longer than 255 bytes was cut (line 2)."},
      {"CrInsideLine", "ab\rcd\r\nEF\r\n", Records({"abcd", "EF"})},
      {"CrOnlyLineEnds", "A\rB\rC\r", Records({"ABC", ""})},
      // A Ctrl-Z ends the text; what follows it is told of, not converted.
      {"CtrlZInLine3", "A\r\nB\r\nC1" + Bytes({26}) + "C2\r\nD\r\nE\r\n", Records({"A", "B", "C1", ""}),
       "Warning: the old file's text ends at a Ctrl-Z in line 3; 10 bytes after it were not converted."},
      {"CtrlZAfterRecord", "A\r\nB\r\n" + Bytes({26}) + "C\r\nD\r\n", Records({"A", "B"}),
       "Warning: the old file's text ends at a Ctrl-Z in line 3; 6 bytes after it were not converted."},
      {"CtrlZThenOneByte", "A" + Bytes({26}) + "B", Records({"A", ""}),
       "Warning: the old file's text ends at a Ctrl-Z in line 1; 1 byte after it was not converted."},
      {"CtrlZBeforeManyBytes", "A\r\n" + Bytes({26}) + Line(1145), Records({"A", ""}),
       "Warning: the old file's text ends at a Ctrl-Z in line 2; 1,145 bytes after it were not converted."},
      // In the discarded part of a cut line, after a refill.
      {"CtrlZInCutPart", Line(280) + Bytes({26}) + "tail\r\nB\r\n", Records({Line(255), ""}),
       "Warning: 1 line longer than 255 bytes was cut (line 1).\n"
       "Warning: the old file's text ends at a Ctrl-Z in line 1; 9 bytes after it were not converted."},
      // Ctrl-Z at a block boundary: right after a whole line of 255 bytes
      // that ends one block, and after a CR that ends a cut line's rest.
      {"CtrlZRightAfterLine255AtBlockEnd", std::string(128, 'j') + "\n" + std::string(255, 'k') + Bytes({26}) + "x",
       Records({std::string(128, 'j'), std::string(255, 'k')}),
       "Warning: the old file's text ends at a Ctrl-Z in line 2; 1 byte after it was not converted."},
      {"CtrlZAfterCutLineEndingInCrAtBlockEnd", std::string(383, 'k') + "\r" + Bytes({26}) + "x",
       Records({std::string(255, 'k'), ""}),
       "Warning: 1 line longer than 255 bytes was cut (line 1).\n"
       "Warning: the old file's text ends at a Ctrl-Z in line 2; 1 byte after it was not converted."},
      // An old end mark, or a block padded with them, is no text.
      {"CtrlZAsLastByte", "A\r\nB\r\n" + Bytes({26}), Records({"A", "B"})},
      {"CtrlZPadding", "A\r\nB\r\n" + std::string(100, '\x1a'), Records({"A", "B"})},
      {"TabNulAndHighBytes", Bytes({9, 'x', 0, 'y', 128, 255}) + "\r\n" + Bytes({127, 233, 27}) + "\n",
       Records({Bytes({9, 'x', 0, 'y', 128, 255}), Bytes({127, 233, 27})})},
      // The CR is the last byte of the first block, its LF the first of the next.
      {"LineEndAcrossBlocks", Line(127) + "\r\nsecond\r\n", Records({Line(127), "second"})},
      // 60 + 2 + 60 + 2 + 4: the new file is one full block and nothing more.
      {"OneFullBlock", Line(60) + "\r\n" + Line(60, 'A') + "\r\n", Records({Line(60), Line(60, 'A')})},
  };

  // Two cut lines, the first of them line 7, among whole ones.
  std::vector<std::string> kept = {"1", "2", "3", "4", "5", "6", Line(255), "8", Line(255, 'A'), "10"};
  std::string old;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::string line = kept[i];
    if (i == 6) line = Line(300);
    if (i == 8) line = Line(400, 'A');
    old += line + CrLf;
  }
  cases.push_back({"TwoCutLines", old, Records(kept),
                   "Warning: 2 lines longer than 255 bytes were cut (first at line 7)."});

  // Some KiB of lines of every length up to 255, LF and CR LF mixed.
  std::vector<std::string> lines;
  std::string big;
  for (int i = 0; i < 120; ++i) {
    std::string line = Line(static_cast<std::size_t>(i * 37 % 256), static_cast<char>('A' + i % 20));
    lines.push_back(line);
    big += line + (i % 3 == 0 ? "\n" : "\r\n");
  }
  cases.push_back({"SeveralKiB", big, Records(lines), ""});
  return cases;
}

// A failure names the case, not the bytes of the record.
void PrintTo(const Conversion& c, std::ostream* out) { *out << c.Name; }

class Converts : public Run, public ::testing::WithParamInterface<Conversion> {};

TEST_P(Converts, IntoNamedFile) {
  const Conversion& c = GetParam();
  PutFile(In("old.cfg"), c.Old);
  ChildOutcome run = Start(Calling({"old.cfg", "new.cfg"}));
  EXPECT_EQ(run.ExitCode, 0);
  ExpectOnlyRecords(run);
  EXPECT_EQ(run.Errors, ErrorLine(c.Warning));
  EXPECT_EQ(FileBytes(In("new.cfg")), c.New);
  EXPECT_EQ(FileBytes(In("old.cfg")), c.Old);
}

// One argument: the records go to standard output, and only they.
TEST_P(Converts, OntoStandardOutput) {
  const Conversion& c = GetParam();
  PutFile(In("old.cfg"), c.Old);
  ChildOutcome run = Start(Calling({"old.cfg"}));
  EXPECT_EQ(run.ExitCode, 0);
  ExpectOnlyRecords(run, c.New);
  EXPECT_EQ(run.Errors, ErrorLine(c.Warning));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"old.cfg"});
}

INSTANTIATE_TEST_SUITE_P(Table, Converts, ::testing::ValuesIn(Conversions()),
                         [](const auto& info) { return info.param.Name; });

// ---------------------------------------------------------------------------
// Failures: exit 1 and no file harmed. The line that says what failed goes
// to the console and, standard output being no console, to standard error.

const std::string Record = "key\r\nvalue\r\n";
// A file in the 1.20 layout, as a first run leaves it.
const std::string Converted = "key\r\nvalue\r\n23\r\nother\r\n\r\n23\r\n";
// Far more than a refused run needs, far less than a loop takes to notice.
constexpr int OnOldFileLimitMs = 15000;

struct Refusal {
  std::string Name;
  const char* LinuxOnly;  // why the Windows build under wine cannot be shown it; null: both
  std::function<void(Run&, ChildSetup&)> Arrange;
  std::vector<std::string> Arguments;
  std::string Line;  // on standard error, without its line end
  std::function<void(Run&)> Check;
  std::string WineLine = "";  // where wine reports another error number; empty: Line
};

void OnlyOld(Run& run) {
  EXPECT_EQ(FileBytes(run.In("old.cfg")), Record);
}

// Kept bytes of a conversion whose output passes 256 bytes.
std::vector<std::string> LongRecords() {
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) lines.push_back(Line(40 + i, static_cast<char>('a' + i)));
  return lines;
}

// Some KiB of records.
std::vector<std::string> ManyLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) lines.push_back(Line(40, static_cast<char>('a' + i % 26)));
  return lines;
}


std::vector<Refusal> Refusals() {
  auto old = [](Run& run, ChildSetup&) { PutFile(run.In("old.cfg"), Record); };
  auto entries = [](std::vector<std::string> names) {
    return [names](Run& run) { EXPECT_EQ(run.FolderEntries(), names); };
  };
  std::string longName(300, 'n');
  return {
      {"MissingOldFile", nullptr, [](Run&, ChildSetup&) {}, {"missing.cfg", "new.cfg"},
       "Upgrade failed: cannot open missing.cfg (error 2: file not found)", entries({})},
      {"MissingOldFileLeavesNewFileAlone", nullptr,
       [](Run& run, ChildSetup&) { PutFile(run.In("new.cfg"), "was here\r\n"); },
       {"missing.cfg", "new.cfg"}, "Upgrade failed: cannot open missing.cfg (error 2: file not found)",
       [](Run& run) { EXPECT_EQ(FileBytes(run.In("new.cfg")), "was here\r\n"); }},
      {"MissingOldFolder", nullptr, [](Run&, ChildSetup&) {}, {"nowhere/old.cfg", "new.cfg"},
       "Upgrade failed: cannot open nowhere/old.cfg (error 3: path not found)", entries({})},
      // A dangling link: what it names is missing, or the folder that would hold that.
      {"DanglingLink", nullptr, [](Run& run, ChildSetup&) { fs::create_symlink("gone.cfg", run.In("link.cfg")); },
       {"link.cfg", "new.cfg"}, "Upgrade failed: cannot open link.cfg (error 2: file not found)", entries({"link.cfg"})},
      // (wine follows the link itself and calls it a missing file)
      {"DanglingLinkIntoMissingFolder", nullptr,
       [](Run& run, ChildSetup&) { fs::create_symlink("nowhere/old.cfg", run.In("link.cfg")); },
       {"link.cfg", "new.cfg"}, "Upgrade failed: cannot open link.cfg (error 3: path not found)", entries({"link.cfg"}),
       "Upgrade failed: cannot open link.cfg (error 2: file not found)"},
      {"FolderAsOldFile", nullptr, [](Run& run, ChildSetup&) { fs::create_directory(run.In("folder")); },
       {"folder", "new.cfg"}, "Upgrade failed: cannot open folder (error 5: access denied)", entries({"folder"})},
      {"UnreadableOldFile", "the program must run as another user, and wine uses no prefix that another user owns",
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         fs::permissions(run.In("old.cfg"), fs::perms::owner_write);
         setup.DropPrivileges = true;
         // A copy that nobody may run, wherever the build lies.
         fs::create_directory(run.In("bin"));
         fs::copy_file(ProgramUnderTest(), run.In("bin/cfglift"));
         setup.Program = run.In("bin/cfglift").string();
       },
       {"old.cfg", "new.cfg"}, "Upgrade failed: cannot open old.cfg (error 5: access denied)",
       entries({"bin", "old.cfg"})},
      {"NewFileInMissingFolder", nullptr, old, {"old.cfg", "nowhere/new.cfg"},
       "Upgrade failed: cannot create nowhere/new.cfg (error 3: path not found)", OnlyOld},
      {"FolderAsNewFile", nullptr,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), Record);
         fs::create_directory(run.In("folder"));
       },
       {"old.cfg", "folder"}, "Upgrade failed: cannot create folder (error 5: access denied)", OnlyOld},
      {"DiskFull", nullptr, old, {"old.cfg", "/dev/full"},
       "Upgrade failed: cannot write /dev/full (error 112: disk full); /dev/full is incomplete", OnlyOld},
      // A disk of one page: the new file keeps the 128-byte blocks that fitted.
      {"DiskFullPartWay", nullptr,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), Joined(ManyLines()));
         run.MountSmallDisk("small", "4k");
       },
       {"old.cfg", "small/new.cfg"},
       "Upgrade failed: cannot write small/new.cfg (error 112: disk full); small/new.cfg is incomplete",
       [](Run& run) {
         std::string all = Records(ManyLines());
         ASSERT_GT(all.size(), 4096u + 128u) << "the records must not fit";
         EXPECT_EQ(FileBytes(run.In("small/new.cfg")), all.substr(0, 4096));
       }},
      // Opens, but its first page cannot be read: the new file is not made.
      {"ReadFails", nullptr, [](Run&, ChildSetup&) {}, {"/proc/self/mem", "new.cfg"},
       "Upgrade failed: cannot read /proc/self/mem (error 1117: device error)", entries({}),
       "Upgrade failed: cannot read /proc/self/mem (error 21: device not ready)"},
      // Two blocks reach the file; the third write-out and the close's fail.
      {"WriteFailsPartWay", nullptr,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Joined(LongRecords()));
         setup.FileSizeLimit = 256;
       },
       {"old.cfg", "new.cfg"}, "Upgrade failed: cannot write new.cfg (error 223: file too large); new.cfg is incomplete",
       [](Run& run) {
         std::string all = Records(LongRecords());
         ASSERT_GT(all.size(), 384u) << "a third block must be refused";
         EXPECT_EQ(FileBytes(run.In("new.cfg")), all.substr(0, 256));
       },
       "Upgrade failed: cannot write new.cfg (error 31: device not functioning); new.cfg is incomplete"},
      {"SameName", nullptr, old, {"old.cfg", "old.cfg"}, "Upgrade failed: old.cfg is the same file as old.cfg", OnlyOld},
      {"SameFileOtherSpelling", nullptr, old, {"old.cfg", "./old.cfg"},
       "Upgrade failed: ./old.cfg is the same file as old.cfg", OnlyOld},
      {"SameFileHardLink", nullptr,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), Record);
         fs::create_hard_link(run.In("old.cfg"), run.In("link.cfg"));
       },
       {"old.cfg", "link.cfg"}, "Upgrade failed: link.cfg is the same file as old.cfg", OnlyOld},
      {"SameFileSymbolicLink", nullptr,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), Record);
         fs::create_symlink("old.cfg", run.In("link.cfg"));
       },
       {"old.cfg", "link.cfg"}, "Upgrade failed: link.cfg is the same file as old.cfg", OnlyOld},
      // Standard output onto the old file, however it is opened: no record
      // reaches it, and the failure line goes to standard error, not into it.
      // Each would read back what it writes: the time limit catches a loop.
      {"StandardOutputAppendsToOldFile", nullptr,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         setup.Output = StandardOutput::AppendToFile;
         setup.OutputFile = "old.cfg";
         setup.TimeLimitMs = OnOldFileLimitMs;
       },
       {"old.cfg"}, "Upgrade failed: standard output is the same file as old.cfg", OnlyOld},
      {"StandardOutputReadsAndWritesOldFile", nullptr,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         setup.Output = StandardOutput::ReadWriteFile;
         setup.OutputFile = "old.cfg";
         setup.TimeLimitMs = OnOldFileLimitMs;
       },
       {"old.cfg"}, "Upgrade failed: standard output is the same file as old.cfg", OnlyOld},
      // The shell has emptied it before the run: the run adds nothing.
      {"StandardOutputEmptiesOldFile", nullptr,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         setup.Output = StandardOutput::TruncateFile;
         setup.OutputFile = "old.cfg";
         setup.TimeLimitMs = OnOldFileLimitMs;
       },
       {"old.cfg"}, "Upgrade failed: standard output is the same file as old.cfg",
       [](Run& run) { EXPECT_EQ(FileBytes(run.In("old.cfg")), ""); }},
      // Wine opens /dev/stdin in its server, which reads another standard
      // input: there the new file is refused as the program's standard input.
      {"OldFileThroughStandardInput", nullptr,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         setup.Input = StandardInput::FromFile;
         setup.InputFile = "old.cfg";
         setup.TimeLimitMs = OnOldFileLimitMs;
       },
       {"/dev/stdin", "old.cfg"}, "Upgrade failed: old.cfg is the same file as /dev/stdin", OnlyOld,
       "Upgrade failed: old.cfg is the same file as standard input"},
      // NEW is the file that standard input reads, while OLD is another.
      {"NewFileIsStandardInput", nullptr,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         PutFile(run.In("new.cfg"), "keep me\r\n");
         setup.Input = StandardInput::FromFile;
         setup.InputFile = "new.cfg";
       },
       {"old.cfg", "new.cfg"}, "Upgrade failed: new.cfg is the same file as standard input",
       [](Run& run) {
         OnlyOld(run);
         EXPECT_EQ(FileBytes(run.In("new.cfg")), "keep me\r\n");
       }},
      // A second run over a converted file would garble it.
      {"AlreadyConverted", nullptr,
       [](Run& run, ChildSetup&) { PutFile(run.In("old.cfg"), Converted); },
       {"old.cfg", "new.cfg"}, "Upgrade failed: old.cfg is already in the 1.20 layout",
       [](Run& run) {
         EXPECT_EQ(FileBytes(run.In("old.cfg")), Converted);
         EXPECT_EQ(run.FolderEntries(), std::vector<std::string>{"old.cfg"});
       }},
      // The check reads no further than nine lines and 1,024 bytes.
      {"ConvertedInItsFirstNineLines", nullptr,
       [](Run& run, ChildSetup&) { PutFile(run.In("old.cfg"), Converted + "k\r\nv\r\n23\r\ntenth\n24\n"); },
       {"old.cfg", "new.cfg"}, "Upgrade failed: old.cfg is already in the 1.20 layout",
       [](Run& run) { EXPECT_EQ(run.FolderEntries(), std::vector<std::string>{"old.cfg"}); }},
      {"ConvertedAsFarAsByte1024", nullptr,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), LongConvertedRecord + LongConvertedRecord + Line(250) + "\r\nx\r\n24\r\n");
       },
       {"old.cfg", "new.cfg"}, "Upgrade failed: old.cfg is already in the 1.20 layout",
       [](Run& run) { EXPECT_EQ(run.FolderEntries(), std::vector<std::string>{"old.cfg"}); }},
      {"AlreadyConvertedLeavesNewFileAlone", nullptr,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), Records({"k1", "v1"}));
         PutFile(run.In("new.cfg"), "was here\r\n");
       },
       {"old.cfg", "new.cfg"}, "Upgrade failed: old.cfg is already in the 1.20 layout",
       [](Run& run) { EXPECT_EQ(FileBytes(run.In("new.cfg")), "was here\r\n"); }},
      // Control bytes in a name would split the line: they show as '?'.
      {"NameWithLineBreak", "the Windows command line ends an unquoted argument at a control byte",
       [](Run&, ChildSetup&) {}, {"bad\nname\r.cfg", "new.cfg"},
       "Upgrade failed: cannot open bad?name?.cfg (error 2: file not found)", entries({})},
      {"NameWithDelete", nullptr, [](Run&, ChildSetup&) {}, {"bad\x7fname.cfg", "new.cfg"},
       "Upgrade failed: cannot open bad?name.cfg (error 2: file not found)", entries({})},
      {"SymbolicLinkLoop", nullptr,
       [](Run& run, ChildSetup&) { fs::create_symlink("loop.cfg", run.In("loop.cfg")); },
       {"loop.cfg", "new.cfg"}, "Upgrade failed: cannot open loop.cfg (error 1921: name cannot be resolved)",
       entries({"loop.cfg"})},
      {"OldNameTooLong", nullptr, [](Run&, ChildSetup&) {}, {longName, "new.cfg"},
       "Upgrade failed: the old file's name is longer than 255 bytes", entries({})},
      // Cut to 255 bytes the name would still be a valid one: it must not appear.
      {"NewNameTooLong", nullptr, old, {"old.cfg", longName},
       "Upgrade failed: the new file's name is longer than 255 bytes",
       [](Run& run) {
         OnlyOld(run);
         EXPECT_EQ(run.FolderEntries(), std::vector<std::string>{"old.cfg"});
       }},
      {"StandardOutputReaderGone", nullptr,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         setup.Output = StandardOutput::ClosedPipe;
       },
       {"old.cfg"}, "Upgrade failed: cannot write standard output (error 109: broken pipe); standard output is incomplete",
       OnlyOld,
       "Upgrade failed: cannot write standard output (error 233: pipe not connected); standard output is incomplete"},
  };
}

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.Name; }

class Refuses : public Run, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refuses, WithExitCode1) {
  const Refusal& r = GetParam();
  if (r.LinuxOnly != nullptr && WindowsProgram()) GTEST_SKIP() << r.LinuxOnly;
  ChildSetup setup = Calling(r.Arguments);
  r.Arrange(*this, setup);
  if (IsSkipped()) return;
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.ExitCode, 1);
  // No refusal writes a record: a captured standard output stays empty.
  if (setup.Output == StandardOutput::Pipe) ExpectOnlyRecords(run);
  EXPECT_EQ(run.Errors, ErrorLine(WindowsProgram() && !r.WineLine.empty() ? r.WineLine : r.Line));
  r.Check(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, Refuses, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return info.param.Name; });

// ---------------------------------------------------------------------------
// How it is called.

TEST_F(Run, NoArgumentsWritesNothingToStandardOutput) {
  ChildOutcome run = Start({});
  EXPECT_EQ(run.ExitCode, 0);
  ExpectOnlyRecords(run);
  EXPECT_EQ(run.Errors, "");
  EXPECT_TRUE(FolderEntries().empty());
}

// An unset variable as the old file's name ends the argument list: the
// usage, and nothing read or written.
TEST_F(Run, EmptyFirstArgumentShowsTheUsage) {
  if (WindowsProgram()) {
    GTEST_SKIP() << "the Windows command line passes over a pair of quotes, so that wine's \"\" is no "
                    "argument there and new.cfg becomes the old file";
  }
  PutFile(In("new.cfg"), "was here\r\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"", "new.cfg"}, std::vector<std::string>{"", "old.cfg", "new.cfg"}}) {
    ChildOutcome run = Start(Calling(arguments));
    EXPECT_EQ(run.ExitCode, 0);
    ExpectOnlyRecords(run);
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(FileBytes(In("new.cfg")), "was here\r\n");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"new.cfg"});
  }
}

// Names outside ASCII are opened as given, on both builds: the files on
// disk have exactly those names.
TEST_F(Run, NamesOutsideAsciiAreKept) {
  const std::string old = "b\xc3\xa4r.cfg";       // bär.cfg
  const std::string created = "caf\xc3\xa9.cfg";  // café.cfg
  PutFile(In(old), "A\r\nB\r\n");
  ChildOutcome run = Start(Calling({old, created}));
  EXPECT_EQ(run.ExitCode, 0);
  ExpectOnlyRecords(run);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(FileBytes(In(old)), "A\r\nB\r\n");
  EXPECT_EQ(FileBytes(In(created)), Records({"A", "B"}));
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{old, created}));
}

// `cfglift *.cfg` as a shell expands it: nothing may be converted over the
// second file, nor any file touched.
TEST_F(Run, MoreThanTwoFileNamesAreRefused) {
  PutFile(In("a.cfg"), "A\r\nB\r\n");
  PutFile(In("b.cfg"), "untouched");
  PutFile(In("c.cfg"), "untouched too");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"a.cfg", "b.cfg", "c.cfg"}, std::vector<std::string>{"--", "a.cfg", "b.cfg", "c.cfg"}}) {
    ChildOutcome run = Start(Calling(arguments));
    EXPECT_EQ(run.ExitCode, 1);
    ExpectOnlyRecords(run);
    EXPECT_EQ(run.Errors, ErrorLine("Upgrade failed: 3 file names given (to upgrade each in place: --in-place)"));
    EXPECT_EQ(FileBytes(In("a.cfg")), "A\r\nB\r\n");
    EXPECT_EQ(FileBytes(In("b.cfg")), "untouched");
    EXPECT_EQ(FileBytes(In("c.cfg")), "untouched too");
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"a.cfg", "b.cfg", "c.cfg"}));
  }
}

// A file as standard output, not a pipe: it too gets the records alone.
TEST_F(Run, OneArgumentIntoAFileGetsOnlyTheRecords) {
  PutFile(In("old.cfg"), "A\r\nB\r\nC\r\n");
  PutFile(In("out.txt"), "");
  ChildSetup setup = Calling({"old.cfg"});
  setup.Output = StandardOutput::AppendToFile;
  setup.OutputFile = "out.txt";
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(FileBytes(In("out.txt")), Records({"A", "B", "C", ""}))
      << "with standard output redirected none of the messages appear in it";
  EXPECT_EQ(FileBytes(In("old.cfg")), "A\r\nB\r\nC\r\n");
}

// An existing new file is emptied first, not written over in place.
TEST_F(Run, ExistingNewFileIsReplaced) {
  PutFile(In("old.cfg"), "A\r\nB\r\n");
  PutFile(In("new.cfg"), std::string(1000, 'x'));
  ChildOutcome run = Start(Calling({"old.cfg", "new.cfg"}));
  EXPECT_EQ(run.ExitCode, 0);
  ExpectOnlyRecords(run);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(FileBytes(In("new.cfg")), Records({"A", "B"}));
}

// ---------------------------------------------------------------------------
// Races with other processes.

// A second run writing the same new file is refused while the first holds
// it; the first, reading its old file from a pipe that is kept waiting here,
// is not disturbed. (Wine reads a named pipe without a writer as empty, so
// the writing end is opened first.)
TEST_F(Run, SecondWriterOfOneNewFileIsRefused) {
  ASSERT_EQ(::mkfifo(In("old.pipe").c_str(), 0600), 0);
  int feed = ::open(In("old.pipe").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) lines.push_back(Line(30, static_cast<char>('a' + i)));
  std::string first = Joined(std::vector<std::string>(lines.begin(), lines.begin() + 8));
  std::string rest = Joined(std::vector<std::string>(lines.begin() + 8, lines.end()));
  ASSERT_EQ(::write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));

  ChildOutcome writer;
  std::thread holding([&] { writer = Start(Calling({"old.pipe", "new.cfg"})); });
  // However the case ends, the first run gets the end of its input and is waited for.
  struct Release {
    int& Feed;
    std::thread& Holding;
    void Now() {
      if (Feed >= 0) ::close(Feed);
      Feed = -1;
      if (Holding.joinable()) Holding.join();
    }
    ~Release() { Now(); }
  } release{feed, holding};
  // A full block out means the first run has the file open, locked and emptied.
  auto size = [&] {
    std::error_code missing;
    std::uintmax_t bytes = fs::file_size(In("new.cfg"), missing);
    return missing ? 0 : bytes;
  };
  for (int waited = 0; waited < 600 && size() < 128; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::optional<std::string> held = FileBytes(In("new.cfg"));

  PutFile(In("other.cfg"), Record);
  ChildOutcome second = Start(Calling({"other.cfg", "new.cfg"}));
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_EQ(second.Errors, ErrorLine("Upgrade failed: cannot create new.cfg (error 32: sharing violation)"));
  EXPECT_EQ(FileBytes(In("other.cfg")), Record);
  std::string all = Records(lines);
  ASSERT_TRUE(held.has_value());
  EXPECT_GE(held->size(), 128u) << "the first run had written a block";
  EXPECT_EQ(all.substr(0, held->size()), *held);
  std::optional<std::string> after = FileBytes(In("new.cfg"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(all.substr(0, after->size()), *after) << "the refused run changed nothing";

  ASSERT_EQ(::write(feed, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  release.Now();
  EXPECT_EQ(writer.ExitCode, 0);
  EXPECT_EQ(writer.Errors, "");
  EXPECT_EQ(FileBytes(In("new.cfg")), all);
}

// While the runs go on, another process keeps swapping the new file's name
// between a symbolic link to the old file and a file of its own. Whatever
// the new name stands for at the open, the old file is never emptied: each
// run either converts into the other file or is refused.
TEST_F(Run, NewFileSwappedForALinkToTheOldOne) {
  PutFile(In("old.cfg"), Record);
  std::string folder = folder_.string();
  pid_t parent = ::getpid();
  pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // Only async-signal-safe calls: the child of a threaded process. It
    // ends with the test, however the test ends.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    for (;;) {
      (void)::symlink("old.cfg", "swap.link");
      (void)::rename("swap.link", "new.cfg");
      int fd = ::open("swap.file", O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd >= 0) ::close(fd);
      (void)::rename("swap.file", "new.cfg");
    }
  }
  struct Stopper {
    pid_t Child;
    void Stop() {
      if (Child <= 0) return;
      ::kill(Child, SIGKILL);
      ::waitpid(Child, nullptr, 0);
      Child = -1;
    }
    ~Stopper() { Stop(); }
  } stopper{swapper};
  // Many runs, but no more than a minute of them: a build under a sanitizer
  // starts far more slowly.
  const int runs = RunnerInUse() ? 150 : 1500;
  const auto enough = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int converted = 0;
  int refused = 0;
  for (int i = 0; i < runs && std::chrono::steady_clock::now() < enough; ++i) {
    ChildOutcome run = Start(Calling({"old.cfg", "new.cfg"}));
    if (run.ExitCode == 0) {
      ++converted;
      EXPECT_EQ(run.Errors, "");
    } else {
      ++refused;
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_EQ(run.Errors, ErrorLine("Upgrade failed: new.cfg is the same file as old.cfg"));
    }
    ASSERT_EQ(FileBytes(In("old.cfg")), Record) << "run " << i;
  }
  stopper.Stop();
  EXPECT_GT(converted, 0);
  EXPECT_GT(refused, 0) << "the swapper never won a race";
  // What the name stands for at the end: the link, or a file that is empty
  // or holds the conversion.
  if (!fs::is_symlink(In("new.cfg"))) {
    std::optional<std::string> last = FileBytes(In("new.cfg"));
    EXPECT_TRUE(last == std::string() || last == Records({"key", "value"}));
  }
  EXPECT_EQ(FileBytes(In("old.cfg")), Record);
}

// The shipped sample and its conversion belong together.
TEST_F(Run, ShippedSampleConvertsToItsPair) {
  fs::path examples = CFGLIFT_EXAMPLES_DIR;
  std::optional<std::string> old = FileBytes(examples / "sample-1.11.cfg");
  std::optional<std::string> expected = FileBytes(examples / "sample-1.20.cfg");
  ASSERT_TRUE(old && expected);
  PutFile(In("sample-1.11.cfg"), *old);
  ChildOutcome run = Start(Calling({"sample-1.11.cfg", "sample-1.20.cfg"}));
  EXPECT_EQ(run.ExitCode, 0);
  ExpectOnlyRecords(run);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(FileBytes(In("sample-1.20.cfg")), expected);
}

}  // namespace
