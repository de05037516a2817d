// The built program, run as a user runs it, on small files whose every byte
// is known. The same tables run against the Windows build through a runner
// (CFGLIFT_RUNNER); the cases that need Linux itself say so and are skipped.
// Standard output is never a console here, so no message may reach it: what
// the console shows is checked in a real terminal (tests/tmux).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

const std::string CrLf = "\r\n";

// The 1.20 layout of records whose lines come through whole.
std::string Records(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    text += lines[i] + CrLf;
    text += (i + 1 < lines.size() ? lines[i + 1] : "") + CrLf;
    text += "23" + CrLf;
  }
  return text;
}

// A line of `length` bytes that tells where in it a byte was lost.
std::string Line(std::size_t length, char seed = 'a') {
  std::string line;
  for (std::size_t i = 0; i < length; ++i) line += static_cast<char>(seed + i % 26);
  return line;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

void PutFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << path;
}

std::optional<std::string> FileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Messages are written into the console's cells, never through the handle:
// a file or a pipe gets the records of a one-argument run and nothing else.
void ExpectOnlyRecords(const ChildOutcome& run, const std::string& records = "") {
  EXPECT_EQ(run.Output, records) << "with standard output redirected none of the messages appear in it";
}

// A failure or a warning is also written to standard error, as a plain line,
// whenever standard output is no console, as it never is here.
std::string ErrorLine(const std::string& text) {
  if (text.empty()) return text;
  return text + (RunnerInUse() ? "\r\n" : "\n");
}

ChildSetup Calling(std::vector<std::string> arguments) {
  ChildSetup setup;
  setup.Arguments = std::move(arguments);
  return setup;
}

// Every case works in a folder of its own, which it leaves behind empty.
class Run : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(ProgramUnderTest().empty()) << "set CFGLIFT_EXE to the program under test";
    std::string pattern = (fs::temp_directory_path() / "cfglift-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Open to every user: some cases run the program without privileges.
    fs::permissions(folder_, fs::perms::all);
  }
  void TearDown() override {
    for (const fs::path& mounted : mounts_) ::umount2(mounted.c_str(), MNT_DETACH);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  fs::path In(const std::string& name) const { return folder_ / name; }

  // A file system of `bytes` (whole pages) on the folder `name`, gone with
  // the case; the case is skipped where none may be mounted.
  void MountSmallDisk(const std::string& name, const std::string& bytes) {
    fs::create_directory(In(name));
    std::string options = "size=" + bytes + ",mode=0777";
    if (::mount("tmpfs", In(name).c_str(), "tmpfs", 0, options.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a small file system for the new file here (that takes root): "
                   << std::strerror(errno);
    mounts_.push_back(In(name));
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 protected:
  ChildOutcome Start(ChildSetup setup) {
    setup.Folder = folder_.string();
    return RunProgram(setup);
  }

  fs::path folder_;
  std::vector<fs::path> mounts_;
};

// ---------------------------------------------------------------------------
// Conversions: old bytes in, new bytes out, exit 0.

struct Conversion {
  std::string Name;
  std::string Old;
  std::string New;
  std::string Warning = "";  // on standard error, without its line end; empty for none
};

std::vector<Conversion> Conversions() {
  std::vector<Conversion> cases = {
      {"EmptyFile", "", "\r\n\r\n23\r\n"},
      {"ThreeLines", "A\r\nB\r\nC\r\n", Records({"A", "B", "C", ""})},
      {"LastLineWithoutLineEnd", "A\r\nB\r\nC", Records({"A", "B", "C", ""})},
      {"ExtraEmptyLine", "A\r\nB\r\n\r\n", Records({"A", "B", "", ""})},
      {"LfLineEnds", "A\nB\nC\nD\n", Records({"A", "B", "C", "D"})},
      {"CrLfLineEnds", "A\r\nB\r\nC\r\nD\r\n", Records({"A", "B", "C", "D"})},
      // 255 bytes, then a CR LF that straddles the second and third blocks.
      {"Line255Whole", Line(255) + "\r\nB\r\n", Records({Line(255), "B"})},
      {"Line300Cut", Line(300) + "\r\nnext\r\nC\r\nD\r\n", Records({Line(255), "next", "C", "D"}),
       "Warning: 1 line longer than 255 characters was cut (line 1)."},
      {"Line256CutByOne", "A\r\n" + Line(256) + "\nC\n", Records({"A", Line(255), "C", ""}),
       "Warning: 1 line longer than 255 characters was cut (line 2)."},
      {"CrInsideLine", "ab\rcd\r\nEF\r\n", Records({"abcd", "EF"})},
      {"CrOnlyLineEnds", "A\rB\rC\r", Records({"ABC", ""})},
      {"CtrlZInLine3", "A\r\nB\r\nC1" + Bytes({26}) + "C2\r\nD\r\nE\r\n", Records({"A", "B", "C1", ""})},
      {"CtrlZAfterRecord", "A\r\nB\r\n" + Bytes({26}) + "C\r\nD\r\n", Records({"A", "B"})},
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
                   "Warning: 2 lines longer than 255 characters were cut (first at line 7)."});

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
// Failures: exit 1 and no file harmed. The line that says what failed is
// shown on the console only.

const std::string Record = "key\r\nvalue\r\n";

// Why a case cannot run through a runner (the Windows build under wine);
// Anywhere when it can.
using NotUnderRunner = const char*;
constexpr NotUnderRunner Anywhere = "";

struct Refusal {
  std::string Name;
  NotUnderRunner NeedsLinux;
  std::function<void(Run&, ChildSetup&)> Arrange;
  std::vector<std::string> Arguments;
  std::string Line;  // on standard error, without its line end
  std::function<void(Run&)> Check;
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

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + CrLf;
  return text;
}

std::vector<Refusal> Refusals() {
  auto old = [](Run& run, ChildSetup&) { PutFile(run.In("old.cfg"), Record); };
  auto entries = [](std::vector<std::string> names) {
    return [names](Run& run) { EXPECT_EQ(run.FolderEntries(), names); };
  };
  std::string longName(300, 'n');
  return {
      {"MissingOldFile", Anywhere, [](Run&, ChildSetup&) {}, {"missing.cfg", "new.cfg"},
       "Upgrade failed: cannot open missing.cfg (error 2: file not found)", entries({})},
      {"MissingOldFileLeavesNewFileAlone", Anywhere,
       [](Run& run, ChildSetup&) { PutFile(run.In("new.cfg"), "was here\r\n"); },
       {"missing.cfg", "new.cfg"}, "Upgrade failed: cannot open missing.cfg (error 2: file not found)",
       [](Run& run) { EXPECT_EQ(FileBytes(run.In("new.cfg")), "was here\r\n"); }},
      {"MissingOldFolder", Anywhere, [](Run&, ChildSetup&) {}, {"nowhere/old.cfg", "new.cfg"},
       "Upgrade failed: cannot open nowhere/old.cfg (error 3: path not found)", entries({})},
      {"FolderAsOldFile", Anywhere, [](Run& run, ChildSetup&) { fs::create_directory(run.In("folder")); },
       {"folder", "new.cfg"}, "Upgrade failed: cannot open folder (error 5: access denied)", entries({"folder"})},
      {"UnreadableOldFile", "runs the program as another user, and wine takes only a prefix of its own user",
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
      {"NewFileInMissingFolder", Anywhere, old, {"old.cfg", "nowhere/new.cfg"},
       "Upgrade failed: cannot create nowhere/new.cfg (error 3: path not found)", OnlyOld},
      {"FolderAsNewFile", Anywhere,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), Record);
         fs::create_directory(run.In("folder"));
       },
       {"old.cfg", "folder"}, "Upgrade failed: cannot create folder (error 5: access denied)", OnlyOld},
      {"DiskFull", Anywhere, old, {"old.cfg", "/dev/full"},
       "Upgrade failed: cannot write /dev/full (error 112: disk full); /dev/full is incomplete", OnlyOld},
      // A disk of one page: the new file keeps the 128-byte blocks that fitted.
      {"DiskFullPartWay", Anywhere,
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
      // Opens, but its first page cannot be read: the record being read is
      // lost, and the new file is left empty.
      {"ReadFails", Anywhere, [](Run&, ChildSetup&) {}, {"/proc/self/mem", "new.cfg"},
       // (wine's number for the failed read is 21, not ready)
       std::string("Upgrade failed: cannot read /proc/self/mem (") + (RunnerInUse() ? "error 21" : "error 1117: device error") +
           "); new.cfg is incomplete",
       [](Run& run) { EXPECT_EQ(FileBytes(run.In("new.cfg")), std::string()); }},
      // Two blocks reach the file; the third write-out and the close's fail.
      {"WriteFailsPartWay",
       "a file size limit would bind the wine server it may start too, which writes the prefix's registry",
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Joined(LongRecords()));
         setup.FileSizeLimit = 256;
       },
       {"old.cfg", "new.cfg"}, "Upgrade failed: cannot write new.cfg (error 223: file too large); new.cfg is incomplete",
       [](Run& run) {
         std::string all = Records(LongRecords());
         ASSERT_GT(all.size(), 384u) << "a third block must be refused";
         EXPECT_EQ(FileBytes(run.In("new.cfg")), all.substr(0, 256));
       }},
      {"SameName", Anywhere, old, {"old.cfg", "old.cfg"}, "Upgrade failed: old.cfg is the same file as old.cfg", OnlyOld},
      {"SameFileOtherSpelling", Anywhere, old, {"old.cfg", "./old.cfg"},
       "Upgrade failed: ./old.cfg is the same file as old.cfg", OnlyOld},
      {"SameFileHardLink", Anywhere,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), Record);
         fs::create_hard_link(run.In("old.cfg"), run.In("link.cfg"));
       },
       {"old.cfg", "link.cfg"}, "Upgrade failed: link.cfg is the same file as old.cfg", OnlyOld},
      {"SameFileSymbolicLink", Anywhere,
       [](Run& run, ChildSetup&) {
         PutFile(run.In("old.cfg"), Record);
         fs::create_symlink("old.cfg", run.In("link.cfg"));
       },
       {"old.cfg", "link.cfg"}, "Upgrade failed: link.cfg is the same file as old.cfg", OnlyOld},
      // Standard output appends to the old file: no record is appended, and
      // the failure line goes to the console, not into the file.
      {"StandardOutputAppendsToOldFile",
       "wine gives the inherited standard output handle no file identity: the run appends to the old file without end",
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         setup.Output = StandardOutput::AppendToFile;
         setup.OutputFile = "old.cfg";
       },
       {"old.cfg"}, "Upgrade failed: standard output is the same file as old.cfg", OnlyOld},
      {"OldNameTooLong", Anywhere, [](Run&, ChildSetup&) {}, {longName, "new.cfg"},
       "Upgrade failed: the old file's name is longer than 255 characters", entries({})},
      // Cut to 255 bytes the name would still be a valid one: it must not appear.
      {"NewNameTooLong", Anywhere, old, {"old.cfg", longName},
       "Upgrade failed: the new file's name is longer than 255 characters", entries({"old.cfg"})},
      {"StandardOutputReaderGone", Anywhere,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), Record);
         setup.Output = StandardOutput::ClosedPipe;
       },
       // (wine's number for the pipe without reader is 233, not connected)
       {"old.cfg"},
       std::string("Upgrade failed: cannot write standard output (") + (RunnerInUse() ? "error 233" : "error 109: broken pipe") +
           "); standard output is incomplete",
       OnlyOld},
  };
}

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.Name; }

class Refuses : public Run, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refuses, WithExitCode1) {
  const Refusal& r = GetParam();
  if (*r.NeedsLinux != '\0' && RunnerInUse()) GTEST_SKIP() << "needs Linux itself: " << r.NeedsLinux;
  ChildSetup setup = Calling(r.Arguments);
  r.Arrange(*this, setup);
  if (IsSkipped()) return;
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.ExitCode, 1);
  // No refusal writes a record: a captured standard output stays empty.
  if (setup.Output == StandardOutput::Pipe) ExpectOnlyRecords(run);
  EXPECT_EQ(run.Errors, ErrorLine(r.Line));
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

TEST_F(Run, ArgumentsAfterTheSecondAreIgnored) {
  PutFile(In("old.cfg"), "A\r\nB\r\n");
  PutFile(In("third.cfg"), "untouched");
  ChildOutcome run = Start(Calling({"old.cfg", "new.cfg", "third.cfg", "fourth.cfg"}));
  EXPECT_EQ(run.ExitCode, 0);
  ExpectOnlyRecords(run);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(FileBytes(In("new.cfg")), Records({"A", "B"}));
  EXPECT_EQ(FileBytes(In("third.cfg")), "untouched");
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"new.cfg", "old.cfg", "third.cfg"}));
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
