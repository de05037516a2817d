// Runs over many files: each upgraded in its place (--in-place, --backup), or
// only looked at (--check). The same table runs against the Windows build
// through a runner; the rows that need Linux itself say why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

// Starts the upgrade program as a child process on files laid out in a test folder, then compares
// its exit code, its printed lines, the files' bytes and the folder's entries with what is
// expected. Two tables hold most cases: a row of the first arranges the folder and may alter the
// child's setup before the start, and its check reads the folder afterwards, while a row of the
// second is plain data. Separate tests cover patterns in names and a FIFO under --check. The last
// one puts random files through both ways of upgrading and expects the same bytes from each.
const std::string OldA = "a\nb\nc\n";
// Two lines make one record, so the three lines of OldA are filled up to four with an empty value:
// 2 records, the count that the --check rows expect too.
const std::string NewA = Records({"a", "b", "c", ""});
// CR LF line ends, where OldA has bare LF; neither kind may end up in the converted values.
const std::string OldB = "k\r\nv\r\n";
const std::string NewB = Records({"k", "v"});
// Already in the new layout, and different from NewA and NewB, so a file holding it cannot be
// mistaken for one that was just upgraded.
const std::string Converted = Records({"key", "value", "other", ""});

// Plain lines on standard error or output, each with the platform's line end.
std::string Lines(const std::vector<std::string>& lines) {
  // The result is compared with a whole stream, so an empty list gives an empty text and demands
  // silence.
  std::string text;
  for (const std::string& line : lines) text += line + (WindowsProgram() ? "\r\n" : "\n");
  return text;
}

// The last line on standard error when a file failed. The total, not the failures, chooses the
// wording: (1, 1) ends in "1 of 1 file was not upgraded", (1, 2) in "1 of 2 files were not
// upgraded".
std::string NotUpgradedEnd(int failed, int files) {
  return "Upgrade failed: " + std::to_string(failed) + " of " + std::to_string(files) +
         (files == 1 ? " file was not upgraded" : " files were not upgraded");
}

mode_t ModeOf(const fs::path& path) {
  // lstat does not follow a symbolic link, so the mode is that of the name itself. A failure gives
  // 0, which cannot match a mode a test expects.
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// One row of the table. Arguments go into the setup before Arrange runs, so Arrange sees them and
// adds only what is special: another program, an environment, another user. ErrorLines is the
// whole of standard error, in order, without line ends. Check runs after the child has ended.
struct InPlaceCase {
  std::string Name;
  const char* LinuxOnly;  // why the Windows build under wine cannot show it; null: both
  std::function<void(Run&, ChildSetup&)> Arrange;
  std::vector<std::string> Arguments;
  int ExitCode;
  std::vector<std::string> ErrorLines;
  std::function<void(Run&)> Check;
};

// Rows that name only one of the two files use the other as a witness: it must keep its old bytes.
void TwoFiles(Run& run, ChildSetup&) {
  PutFile(run.In("a.cfg"), OldA);
  PutFile(run.In("b.cfg"), OldB);
}

auto Holds(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> entries) {
  // Captured by copy, because the lists given in the table are gone by the time a test calls this.
  // The entries are compared in order, so they have to be written sorted.
  return [files, entries](Run& run) {
    // A file that is missing gives an empty optional, which equals no text, so it fails here
    // rather than passing as empty.
    for (const auto& [name, bytes] : files) EXPECT_EQ(FileBytes(run.In(name)), bytes) << name;
    EXPECT_EQ(run.FolderEntries(), entries) << "no new file may stay behind";
  };
}

// Another program appends to `name` once the run's new file is complete,
// before it replaces the file.
void OtherWriterOf(Run& run, ChildSetup& setup, const std::string& name) {
  // A library is preloaded by the dynamic loader, which a statically linked program does not use.
  setup.Program = CFGLIFT_DYNAMIC;
  // This assigns the whole environment list, so an Arrange that needs further entries must add
  // them after this call. Only the one named file is written to; the other files of the run stay
  // as they are.
  setup.Environment = {PreloadEntry(OTHER_WRITER), "OTHER_WRITER_FILE=" + run.In(name).string(),
                       "OTHER_WRITER_TEXT=saved meanwhile\n",
                       // the sanitizer's run-time then comes second; it works as well there
                       "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::vector<InPlaceCase> InPlaceCases() {
  // Built once for the row that cuts a line; that row's Arrange copies it, since this local ends
  // with the function.
  const std::string cutLine = Line(300) + "\n";
  return {
      {"UpgradesEachInTurn", nullptr, TwoFiles, {"--in-place", "a.cfg", "b.cfg"}, 0, {},
       Holds({{"a.cfg", NewA}, {"b.cfg", NewB}}, {"a.cfg", "b.cfg"})},
      {"ShortSpelling", nullptr, TwoFiles, {"-i", "b.cfg"}, 0, {},
       Holds({{"a.cfg", OldA}, {"b.cfg", NewB}}, {"a.cfg", "b.cfg"})},
      {"KeepsTheMode", "wine gives a new file a mode of its own",
       [](Run& run, ChildSetup&) {
         PutFile(run.In("a.cfg"), OldA);
         // Owner read and write plus group read is 0640. A new file under the common umask of 022
         // would get 0644, so a mode that was not carried over shows.
         fs::permissions(run.In("a.cfg"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       },
       {"-i", "a.cfg"}, 0, {},
       [](Run& run) {
         EXPECT_EQ(FileBytes(run.In("a.cfg")), NewA);
         // The mask drops the file type: a regular file's 0100640 becomes 0640. It keeps the
         // set-id and sticky bits, so one of those appearing would fail as well.
         EXPECT_EQ(ModeOf(run.In("a.cfg")) & 07777, 0640u);
       }},
      {"FollowsASymbolicLink", "wine shows a symbolic link to a Windows program as the file it leads to",
       [](Run& run, ChildSetup&) {
         fs::create_directory(run.In("real"));
         PutFile(run.In("real/b.cfg"), OldB);
         // The target is relative to the link's own folder, and the check expects this very text
         // back.
         fs::create_symlink("real/b.cfg", run.In("link.cfg"));
       },
       {"-i", "link.cfg"}, 0, {},
       [](Run& run) {
         EXPECT_TRUE(fs::is_symlink(run.In("link.cfg"))) << "the link stays a link";
         EXPECT_EQ(fs::read_symlink(run.In("link.cfg")), "real/b.cfg");
         EXPECT_EQ(FileBytes(run.In("real/b.cfg")), NewB);
         EXPECT_EQ(run.FolderEntries(), (std::vector<std::string>{"link.cfg", "real"}));
         // The folder listing above shows only the top level, so a new file left beside the link's
         // target has to be looked for here.
         EXPECT_EQ(std::distance(fs::directory_iterator(run.In("real")), fs::directory_iterator()), 1);
       }},
      {"RefusesAFileWithOtherHardLinks", nullptr,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("a.cfg"), OldA);
         // Both names now lead to the same file. Replacing a.cfg would leave the old bytes under
         // other.cfg alone, so the row expects OldA under both.
         fs::create_hard_link(run.In("a.cfg"), run.In("other.cfg"));
       },
       {"-i", "a.cfg"}, 1,
       {"a.cfg: not upgraded: it has other hard links, which replacing it would part from it", NotUpgradedEnd(1, 1)},
       Holds({{"a.cfg", OldA}, {"other.cfg", OldA}}, {"a.cfg", "other.cfg"})},
      {"RefusesAFolder", nullptr, [](Run& run, ChildSetup&) { fs::create_directory(run.In("d")); }, {"-i", "d"}, 1,
       {"d: not upgraded: cannot open it (error 5: access denied)", NotUpgradedEnd(1, 1)}, Holds({}, {"d"})},
      {"RefusesAFifo", "wine waits for a writer of a FIFO",
       [](Run& run, ChildSetup&) { ASSERT_EQ(::mkfifo(run.In("f").c_str(), 0600), 0); }, {"-i", "f"}, 1,
       {"f: not upgraded: not a regular file", NotUpgradedEnd(1, 1)}, Holds({}, {"f"})},
      {"LeavesAFileInThe120LayoutAlone", nullptr,
       [](Run& run, ChildSetup&) {
         // A file that needs no upgrade counts as no failure: the row expects exit code 0, no
         // message, and the next file upgraded.
         PutFile(run.In("a.cfg"), Converted);
         PutFile(run.In("b.cfg"), OldB);
       },
       {"-i", "a.cfg", "b.cfg"}, 0, {}, Holds({{"a.cfg", Converted}, {"b.cfg", NewB}}, {"a.cfg", "b.cfg"})},
      {"SameFileTwiceIsUpgradedOnce", nullptr, TwoFiles, {"-i", "a.cfg", "./a.cfg"}, 0, {},
       Holds({{"a.cfg", NewA}}, {"a.cfg", "b.cfg"})},
      {"KeepsTheOldBytesAsBackup", nullptr, TwoFiles, {"-i", "--backup", "a.cfg", "b.cfg"}, 0, {},
       Holds({{"a.cfg", NewA}, {"a.cfg.bak", OldA}, {"b.cfg", NewB}, {"b.cfg.bak", OldB}},
             {"a.cfg", "a.cfg.bak", "b.cfg", "b.cfg.bak"})},
      {"NeverReplacesABackup", nullptr,
       [](Run& run, ChildSetup& setup) {
         TwoFiles(run, setup);
         // Bytes unlike OldA, so a backup written over this one would show. Only a.cfg is held up
         // by it; b.cfg still gets its upgrade and its own backup.
         PutFile(run.In("a.cfg.bak"), "earlier");
       },
       {"--in-place", "--backup", "a.cfg", "b.cfg"}, 1,
       {"a.cfg: not upgraded: a.cfg.bak exists already", NotUpgradedEnd(1, 2)},
       Holds({{"a.cfg", OldA}, {"a.cfg.bak", "earlier"}, {"b.cfg", NewB}, {"b.cfg.bak", OldB}},
             {"a.cfg", "a.cfg.bak", "b.cfg", "b.cfg.bak"})},
      {"GoesOnAfterAFileThatFails", nullptr, TwoFiles, {"-i", "a.cfg", "missing.cfg", "b.cfg"}, 1,
       {"missing.cfg: not upgraded: cannot open it (error 2: file not found)", NotUpgradedEnd(1, 3)},
       Holds({{"a.cfg", NewA}, {"b.cfg", NewB}}, {"a.cfg", "b.cfg"})},
      {"RefusesAFolderItCannotWrite",
       "the program must run as another user, and wine uses no prefix that another user owns",
       [](Run& run, ChildSetup& setup) {
         fs::create_directory(run.In("locked"));
         PutFile(run.In("locked/a.cfg"), OldA);
         // Anyone may write the file itself, so the refusal can come only from the folder.
         fs::permissions(run.In("locked/a.cfg"), fs::perms::all);
         // This is 0705: another user may list and enter the folder but not create a file in it.
         fs::permissions(run.In("locked"), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         setup.DropPrivileges = true;
         // Started from a copy in the run's folder, the program needs no right of the other user
         // on the path where it was built.
         fs::create_directory(run.In("bin"));
         fs::copy_file(ProgramUnderTest(), run.In("bin/cfglift"));
         setup.Program = run.In("bin/cfglift").string();
       },
       {"-i", "locked/a.cfg"}, 1,
       {"locked/a.cfg: not upgraded: cannot create the new file in its folder (error 5: access denied)",
        NotUpgradedEnd(1, 1)},
       [](Run& run) {
         EXPECT_EQ(FileBytes(run.In("locked/a.cfg")), OldA);
         // One entry means that the refused upgrade left nothing beside the file.
         EXPECT_EQ(std::distance(fs::directory_iterator(run.In("locked")), fs::directory_iterator()), 1);
       }},
      // What the other program wrote stays, and the run goes on with the next.
      {"LeavesAFileThatAnotherProgramChanged", "the other program is preloaded into the Linux program",
       [](Run& run, ChildSetup& setup) {
         TwoFiles(run, setup);
         // The expected bytes are OldA with the other program's line after it, so both a replaced
         // file and a lost line would fail.
         OtherWriterOf(run, setup, "a.cfg");
       },
       {"-i", "a.cfg", "b.cfg"}, 1,
       {"a.cfg: not upgraded: another program changed it meanwhile, and it is left as that program left it",
        NotUpgradedEnd(1, 2)},
       Holds({{"a.cfg", OldA + "saved meanwhile\n"}, {"b.cfg", NewB}}, {"a.cfg", "b.cfg"})},
      {"WarningsNameTheirFile", nullptr,
       [cutLine](Run& run, ChildSetup&) {
         PutFile(run.In("a.cfg"), OldA);
         // The line of 300 bytes is expected back as its first 255, with an empty value to fill
         // the record. Cutting is a warning only, so the exit code stays 0.
         PutFile(run.In("cut.cfg"), cutLine);
       },
       {"-i", "a.cfg", "cut.cfg"}, 0, {"Warning: cut.cfg: 1 line longer than 255 bytes was cut (line 1)."},
       Holds({{"a.cfg", NewA}, {"cut.cfg", Records({Line(255), ""})}}, {"a.cfg", "cut.cfg"})},
      {"NoFileNames", nullptr, TwoFiles, {"-i"}, 0, {}, Holds({{"a.cfg", OldA}, {"b.cfg", OldB}}, {"a.cfg", "b.cfg"})},
      // After `--` an option's name is a file's.
      {"EndOfOptions", nullptr, [](Run& run, ChildSetup&) { PutFile(run.In("--backup"), OldB); },
       {"-i", "--", "--backup"}, 0, {}, Holds({{"--backup", NewB}}, {"--backup"})},
      {"NameTooLong", nullptr, TwoFiles, {"-i", std::string(300, 'n'), "a.cfg"}, 1,
       {std::string(255, 'n') + ": not upgraded: the name is longer than 255 bytes", NotUpgradedEnd(1, 2)},
       Holds({{"a.cfg", NewA}}, {"a.cfg", "b.cfg"})},
  };
}

// GoogleTest finds this by the type's namespace and prints the row's name instead of the bytes of
// the struct.
void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.Name; }

class InPlace : public Run, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlace, Outcome) {
  const InPlaceCase& c = GetParam();
  // Skipped before Arrange, so the Windows build never meets what such a row sets up.
  if (c.LinuxOnly != nullptr && WindowsProgram()) GTEST_SKIP() << c.LinuxOnly;
  ChildSetup setup;
  setup.Arguments = c.Arguments;
  c.Arrange(*this, setup);
  // ASSERT and GTEST_SKIP inside Arrange return from that function alone. Without this line a row
  // whose mkfifo failed would still start the program.
  if (IsSkipped() || HasFatalFailure()) return;
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.ExitCode, c.ExitCode);
  EXPECT_EQ(run.Output, "") << "the messages go to the console, not through standard output";
  EXPECT_EQ(run.Errors, Lines(c.ErrorLines));
  c.Check(*this);
}

// The row's name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, InPlace, ::testing::ValuesIn(InPlaceCases()),
                         [](const auto& info) { return info.param.Name; });

// cmd.exe hands a pattern on as it is: the Windows build expands it itself,
// among the files of the pattern's folder.
TEST_F(Run, WindowsBuildExpandsPatterns) {
  if (!WindowsProgram()) GTEST_SKIP() << "a Linux shell expands patterns before the program starts";
  fs::create_directory(In("sub"));
  PutFile(In("sub/r1.cfg"), OldA);
  PutFile(In("sub/R2.cfg"), OldB);
  PutFile(In("sub/r3.txt"), OldA);
  ChildSetup setup;
  // The first pattern matches r1.cfg and also R2.cfg, as case does not count, but not r3.txt. The
  // second matches nothing and stays as a name that cannot be opened. That makes three files with
  // one failure, hence "1 of 3". The two patterns also try both kinds of slash.
  setup.Arguments = {"-i", "sub\\r?.cfg", "sub/*.none"};
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Errors,
            Lines({"sub/*.none: not upgraded: cannot open it (error 123: invalid name)", NotUpgradedEnd(1, 3)}));
  EXPECT_EQ(FileBytes(In("sub/r1.cfg")), NewA);
  EXPECT_EQ(FileBytes(In("sub/R2.cfg")), NewB);
  EXPECT_EQ(FileBytes(In("sub/r3.txt")), OldA);
}

// As a listing of the folder sorts them: letters without their case.
TEST_F(Run, WindowsBuildExpandsPatternsInNameOrder) {
  if (!WindowsProgram()) GTEST_SKIP() << "a Linux shell expands patterns before the program starts";
  fs::create_directory(In("sub"));
  // Created out of order, and with one capital: by plain byte values B2 would come before a1,
  // while the test expects a1, B2, c3.
  for (const char* name : {"sub/B2.cfg", "sub/c3.cfg", "sub/a1.cfg"}) PutFile(In(name), OldA);
  ChildSetup setup;
  setup.Arguments = {"--check", "sub\\*.cfg"};
  ChildOutcome run = Start(setup);
  // All three files are still in the old layout, which --check answers with 1.
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Output, Lines({"sub\\a1.cfg: 1.11 layout, 2 records", "sub\\B2.cfg: 1.11 layout, 2 records",
                               "sub\\c3.cfg: 1.11 layout, 2 records"}));
}

// ---------------------------------------------------------------------------
// --check touches nothing and answers as comparing programs do.

struct CheckCase {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Files;
  std::vector<std::string> Arguments;
  int ExitCode;
  std::vector<std::string> OutputLines;
  std::vector<std::string> Folders = {};
};

std::vector<CheckCase> CheckCases() {
  // The literal is split because a hex escape takes every hex digit after it: unsplit, "C2" would
  // become part of the escape. After the Ctrl-Z come C, 2, CR and LF, the 4 bytes the row expects
  // to be told of. A, B and C1 before it are three lines, so 2 records.
  std::string ctrlZ = "A\r\nB\r\nC1\x1a" "C2\r\n";
  return {
      {"AllConverted", {{"a.cfg", Converted}}, {"--check", "a.cfg"}, 0, {"a.cfg: 1.20 layout, 2 records"}},
      {"OneToUpgrade", {{"a.cfg", Converted}, {"b.cfg", OldB}}, {"--check", "a.cfg", "b.cfg"}, 1,
       {"a.cfg: 1.20 layout, 2 records", "b.cfg: 1.11 layout, 1 record"}},
      {"OneUnreadable", {{"a.cfg", OldA}}, {"--check", "missing.cfg", "a.cfg"}, 2,
       {"missing.cfg: cannot be read (error 2: file not found)", "a.cfg: 1.11 layout, 2 records"}},
      {"Warnings", {{"cut.cfg", "x\n" + Line(300) + "\n" + Line(256) + "\n"}, {"z.cfg", ctrlZ}},
       {"--check", "cut.cfg", "z.cfg"}, 1,
       {"cut.cfg: 1.11 layout, 2 records; 2 lines longer than 255 bytes would be cut (first at line 2)",
        "z.cfg: 1.11 layout, 2 records; the text ends at a Ctrl-Z in line 3, and 4 bytes after it would not be "
        "converted"}},
      {"NoFiles", {}, {"--check"}, 0, {}},
      // A name the run cannot hold and a folder are unreadable, and the files after them are still told.
      {"NameTooLong", {{"a.cfg", Converted}}, {"--check", std::string(300, 'n'), "a.cfg"}, 2,
       {std::string(255, 'n') + ": cannot be read (error 206: name too long)", "a.cfg: 1.20 layout, 2 records"}},
      {"Folder", {{"b.cfg", OldB}}, {"--check", "d", "b.cfg"}, 2,
       {"d: cannot be read (error 5: access denied)", "b.cfg: 1.11 layout, 1 record"}, {"d"}},
  };
}

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.Name; }

class Check : public Run, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Check, LinesAndExitCode) {
  const CheckCase& c = GetParam();
  std::vector<std::string> names = c.Folders;
  for (const std::string& folder : c.Folders) fs::create_directory(In(folder));
  for (const auto& [name, bytes] : c.Files) {
    PutFile(In(name), bytes);
    names.push_back(name);
  }
  // The names are gathered as folders first and then files, while the folder's entries are
  // compared in sorted order.
  std::sort(names.begin(), names.end());
  ChildSetup setup;
  setup.Arguments = c.Arguments;
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.ExitCode, c.ExitCode);
  EXPECT_EQ(run.Output, Lines(c.OutputLines));
  // Even a file that cannot be read is told on standard output, in its place among the others.
  EXPECT_EQ(run.Errors, "");
  // Together with the list of entries below, this shows that looking changed no file and added
  // none.
  for (const auto& [name, bytes] : c.Files) EXPECT_EQ(FileBytes(In(name)), bytes) << name;
  EXPECT_EQ(FolderEntries(), names);
}

INSTANTIATE_TEST_SUITE_P(Table, Check, ::testing::ValuesIn(CheckCases()),
                         [](const auto& info) { return info.param.Name; });

// Reading a FIFO would wait for its writer, and take the bytes of its reader.
TEST_F(Run, CheckRefusesAFifoWithoutOpeningIt) {
  if (WindowsProgram()) GTEST_SKIP() << "wine waits for a writer of a FIFO";
  ASSERT_EQ(::mkfifo(In("f").c_str(), 0600), 0);
  ChildSetup setup;
  setup.Arguments = {"--check", "f"};
  // Nobody writes to this FIFO, so opening it for reading would block; the limit bounds that wait
  // to 15 seconds.
  setup.TimeLimitMs = 15000;
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Output, Lines({"f: cannot be read: not a regular file"}));
}

// ---------------------------------------------------------------------------
// The property: a file upgraded in place holds what the two-argument run
// writes of it, for old files of every kind of byte and line.

std::string RandomOldFile(std::mt19937& random) {
  // Line ends, Ctrl-Z and plain text, in lines short and long.
  static const char Special[] = {'\n', '\r', '\x1a', '\t', '\0', 'x', 'y', '\xe9'};
  // A length of 0 is possible, so an empty file can be among the old files.
  std::uniform_int_distribution<int> length(0, 900);
  std::uniform_int_distribution<int> kind(0, 40);
  std::string file;
  int size = length(random);
  for (int i = 0; i < size; ++i) {
    int k = kind(random);
    // The 8 must stay the number of entries in Special. Values 0 to 7 of the 41 pick one of them,
    // about one byte in five; 8 to 40 give letters, such as 8 for 'i' and 26 for 'a'.
    file += k < 8 ? Special[k] : static_cast<char>('a' + k % 26);
  }
  return file;
}

// Both loops of the test below derive the name from the index alone, so the expected bytes at i
// belong to the file of that name: 7 gives "f7.cfg".
std::string FuzzName(int i) {
  std::string name = "f";
  name += std::to_string(i);
  name += ".cfg";
  return name;
}

TEST_F(Run, InPlaceGivesTheBytesOfTheTwoArgumentRun) {
  // The fixed seed makes the same files on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(20261224);
  // Each file costs one start of the program, plus one for the run in place; through a runner
  // fewer files are tried.
  const int files = RunnerInUse() ? 30 : 150;
  // Gathers every name, so that a single run in place upgrades all the files one after another,
  // after the two-argument runs have read them unchanged.
  ChildSetup inPlace;
  inPlace.Arguments = {"-i"};
  std::vector<std::string> expected;
  for (int i = 0; i < files; ++i) {
    std::string old = RandomOldFile(random);
    std::string name = FuzzName(i);
    PutFile(In(name), old);
    ChildSetup twoArguments;
    twoArguments.Arguments = {name, "expected.cfg"};
    ChildOutcome run = Start(twoArguments);
    // A random start that reads as the 1.20 layout is refused by both runs.
    ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 1) << name;
    std::optional<std::string> converted = FileBytes(In("expected.cfg"));
    // A refused file has to keep its old bytes in place, so those are what is expected of it.
    expected.push_back(run.ExitCode == 0 && converted ? *converted : old);
    // Removed so that no round can read the output of an earlier one, and so that the count of
    // entries at the end is the number of old files alone.
    fs::remove(In("expected.cfg"));
    inPlace.Arguments.push_back(name);
  }
  ChildOutcome run = Start(inPlace);
  // Files that the two-argument run refused with 1 do not count as failures here: in place, a file
  // already in the new layout is left alone.
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  for (int i = 0; i < files; ++i) {
    std::string name = FuzzName(i);
    EXPECT_EQ(FileBytes(In(name)), expected[static_cast<std::size_t>(i)]) << name;
  }
  EXPECT_EQ(FolderEntries().size(), static_cast<std::size_t>(files)) << "no new file may stay behind";
}

}  // namespace
