// The options of the first argument, run as a user runs them: the help and
// the version arrive on standard output as plain lines, whatever it is, and
// every other first argument is still a file name. The same table runs
// against the Windows build through a runner (CFGLIFT_RUNNER).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

// Plain lines end as the platform's own text does.
std::string LineEnd() { return WindowsProgram() ? "\r\n" : "\n"; }

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + LineEnd();
  return text;
}

const std::string OldRecords = "first\nsecond\n";
const std::string NewRecords = "first\r\nsecond\r\n23\r\n";

class Options : public Run {
 protected:
  ChildOutcome Start(std::vector<std::string> arguments, StandardOutput output = StandardOutput::Pipe) {
    ChildSetup setup;
    setup.Arguments = std::move(arguments);
    setup.Output = output;
    return Run::Start(std::move(setup));
  }
};

// ---------------------------------------------------------------------------
// The help: its three spellings give one text, whatever follows them.

struct HelpCall {
  std::string Name;
  std::vector<std::string> Arguments;
};

class Help : public Options, public ::testing::WithParamInterface<HelpCall> {};

TEST_P(Help, PrintsTheBannerUsageOptionsAndExitCodes) {
  PutFile(In("old.cfg"), OldRecords);
  ChildOutcome run = Start(GetParam().Arguments);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(run.Output, Lines({
                            "CFGLIFT.EXE For Quorvex for Tessaly",
                            "Upgrades Quorvex 1.11 to 1.20 Config Files",
                            "Copyright (C) Tessaly Software. All rights reserved.",
                            "For use with licensed installations of Quorvex only.",
                            "",
                            "USE: CFGLIFT.EXE <old_configfile> <new_configfile>",
                            "",
                            "  OLD NEW                convert OLD into NEW (NEW is created, or emptied)",
                            "  OLD                    write the converted records to standard output",
                            "  --in-place FILE...     upgrade each FILE in its place (also -i)",
                            "  -i --backup FILE...    the same, keeping each FILE's old bytes as FILE.bak",
                            "  --check FILE...        tell each FILE's layout and warnings; change nothing",
                            "  --help, -h, /?         show this help",
                            "  --version              show the version",
                            "  --                     end the options: the next argument is a file",
                            "",
                            "Exit codes: 0 done, 1 the upgrade failed (of a file at least), 200 and above",
                            "a fault; --check: 0 all in the 1.20 layout, 1 some to upgrade, 2 unreadable.",
                        }));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"old.cfg"}) << "the help converts nothing";
}

INSTANTIATE_TEST_SUITE_P(Spellings, Help,
                         ::testing::Values(HelpCall{"LongForm", {"--help"}}, HelpCall{"ShortForm", {"-h"}},
                                           HelpCall{"SlashQuestion", {"/?"}},
                                           HelpCall{"WithFilesBehind", {"--help", "old.cfg", "new.cfg"}}),
                         [](const auto& info) { return info.param.Name; });

TEST_F(Options, VersionIsOneLineWithTheProjectsVersion) {
  ChildOutcome run = Start({"--version"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(run.Output, Lines({"cfglift " CFGLIFT_VERSION}));
  EXPECT_TRUE(FolderEntries().empty());
}

// A reader that is gone gets no help: the run says so with its exit code.
TEST_F(Options, HelpIntoAClosedPipeEndsWithOne) {
  ChildOutcome run = Start({"--help"}, StandardOutput::ClosedPipe);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.ExitCode, 1);
}

// ---------------------------------------------------------------------------
// Everything else is a file name: names that look like options convert, and
// `--` makes the next argument the old file's name whatever it is.

struct NameCall {
  std::string Name;
  std::string OldName;  // the file that holds the old records
  std::vector<std::string> Arguments;
  std::string NewName;  // where the records must arrive; empty: standard output
};

class FileNames : public Options, public ::testing::WithParamInterface<NameCall> {};

TEST_P(FileNames, ConvertAsFiles) {
  const NameCall& call = GetParam();
  PutFile(In(call.OldName), OldRecords);
  ChildOutcome run = Start(call.Arguments);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(FileBytes(In(call.OldName)), OldRecords) << "the old file is only read";
  if (call.NewName.empty()) {
    EXPECT_EQ(run.Output, NewRecords);
  } else {
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(FileBytes(In(call.NewName)), NewRecords);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNames,
    ::testing::Values(
        NameCall{"DashName", "-x.cfg", {"-x.cfg", "new.cfg"}, "new.cfg"},
        NameCall{"HelpAfterTheEnd", "--help", {"--", "--help", "new.cfg"}, "new.cfg"},
        NameCall{"VersionAfterTheEnd", "--version", {"--", "--version", "new.cfg"}, "new.cfg"},
        NameCall{"OnlyTheFirstEndCounts", "--", {"--", "--", "new.cfg"}, "new.cfg"},
        NameCall{"OneNameAfterTheEnd", "old.cfg", {"--", "old.cfg"}, ""},
        NameCall{"OptionAsNewName", "old.cfg", {"old.cfg", "--help"}, "--help"},
        NameCall{"OptionsAreWholeWords", "--help=x", {"--help=x", "new.cfg"}, "new.cfg"},
        NameCall{"OptionsKeepTheirCase", "--HELP", {"--HELP", "new.cfg"}, "new.cfg"}),
    [](const auto& info) { return info.param.Name; });

// `--` alone leaves no argument: the run shows its usage in the console,
// touches no file and prints nothing to standard output.
TEST_F(Options, EndAloneIsTheRunWithoutArguments) {
  ChildOutcome run = Start({"--"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(run.Errors, "");
  EXPECT_TRUE(FolderEntries().empty());
}

// The shift reaches the failure line too: the missing file is the one after
// `--`, and nothing is created.
TEST_F(Options, MissingFileAfterTheEndFails) {
  ChildOutcome run = Start({"--", "-h", "new.cfg"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Output, "");
  EXPECT_TRUE(FolderEntries().empty());
}

}  // namespace
