// The program run as scripts, limits and odd descriptors run it: a write
// that fails once, a file size limit, an address space limit, closed
// standard descriptors, signals ignored by the shell, a background job told
// to end. Each run takes its documented way out: its exit code, its one line
// on standard error, OLD untouched and NEW a prefix of the right bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

// Sanitizer run-times reserve far more address space than any limit that
// would still leave the program some.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// Twelve lines of 40 to 51 bytes: more than three blocks of the new file.
std::vector<std::string> LongLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) lines.push_back(Line(40 + i, static_cast<char>('a' + i)));
  return lines;
}

const std::string LongOld = Joined(LongLines());
const std::string LongNew = Records(LongLines());

// A plain line on standard error: LF on Linux, CR LF on Windows.
std::string Failed(const std::string& what) {
  return "Upgrade failed: " + what + (WindowsProgram() ? "\r\n" : "\n");
}

// Preloads the shim that makes one write (or read) of `file` fail with EIO,
// into the program's dynamically linked copy: the static program calls no
// shared library it could stand in for.
void FailOneCall(ChildSetup& setup, const std::string& call, const std::string& file, int number) {
  setup.Program = CFGLIFT_DYNAMIC;
  setup.Environment = {PreloadEntry(TRANSIENT_WRITE_FAILURE), "FAILING_" + call + "_FILE=" + file,
                       "FAILING_" + call + "_NUMBER=" + std::to_string(number),
                       // the sanitizer's run-time then comes second; it works as well there
                       "ASAN_OPTIONS=verify_asan_link_order=0"};
}

void FailOneWrite(ChildSetup& setup, const std::string& file, int number) { FailOneCall(setup, "WRITE", file, number); }
void FailOneRead(ChildSetup& setup, const std::string& file, int number) { FailOneCall(setup, "READ", file, number); }

struct HostileCase {
  std::string Name;
  // Why wine cannot provoke the case; empty when it can.
  std::string NotUnderWine;
  std::function<void(Run&, ChildSetup&)> Arrange;
  int ExitCode;
  std::string Errors;  // standard error, exactly
  std::function<void(Run&)> Check;
  std::string Output = "";  // standard output, when the case does not redirect it
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.Name; }

void LongOldOnly(Run& run) {
  EXPECT_EQ(FileBytes(run.In("old.cfg")), LongOld);
  EXPECT_EQ(run.FolderEntries(), std::vector<std::string>{"old.cfg"});
}

// A program that runs while the script feeds its old file through a pipe,
// then checks that `signal` is ignored in it, sends it, and lets it finish.
std::string SignalledWhileReading(const std::string& launch, int signal) {
  std::string number = std::to_string(signal);
  // An emulator keeps handlers of its own for the fatal signals, whatever
  // the program it runs ignores: there only the signal itself tells.
  std::string ignoredCheck =
      RunnerInUse() ? ""
                    : "mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$pid/status)\n"
                      "[ $(( (0x$mask >> (" + number + " - 1)) & 1 )) = 1 ] || echo 'signal " + number +
                          " is not ignored' >&2\n";
  return "mkfifo old.fifo || exit 90\n" + launch +
         " \"$@\" old.fifo new.cfg &\n"
         "pid=$!\n"
         // returns once the program has opened it, long after its start-up
         "exec 3>old.fifo\n" +
         ignoredCheck +
         "printf 'A\\r\\nB\\r\\n' >&3\n"
         "kill -" + number + " $pid\n"
         "printf 'C\\r\\n' >&3\n"
         "exec 3>&-\n"
         "wait $pid\n";
}

void FedThroughThePipe(Run& run) {
  EXPECT_EQ(FileBytes(run.In("new.cfg")), Records({"A", "B", "C", ""}));
  EXPECT_TRUE(fs::is_fifo(run.In("old.fifo"))) << "the old file is the pipe the script fed";
  EXPECT_EQ(run.FolderEntries(), (std::vector<std::string>{"new.cfg", "old.fifo"}));
}

const char* const NoPreload =
    "the shim is preloaded into the POSIX layer's write call; a Windows program writes through wine's own "
    "server and system libraries, whose calls it cannot pick out";
const char* const NoFileSizeSignalUnderWine =
    "wine's own process does not ignore SIGXFSZ: past `ulimit -f` the kernel kills wine with signal 25 "
    "before the Windows program is told of a failed write";
const char* const NoClosedInputUnderWine =
    "with standard input closed, wine's start-up puts a descriptor of its own on 0, so the Windows "
    "program never sees the closed descriptor (it reads what wine put there)";
const char* const NoSignalsUnderWine =
    "the Windows build installs no signal handler: its control events come from wine's console, so "
    "whether an ignored SIGHUP, SIGINT or SIGQUIT stays ignored is wine's doing, and the script's "
    "check of the ignored signals would look at wine's launcher, not at the program";

const char* const NoFifoAsNewUnderWine =
    "wine opens a FIFO as a file of its own kind, through its server, not as the pipe a Linux writer opens";
const char* const NoOtherUserUnderWine =
    "the program must run as another user, and wine uses no prefix that another user owns";

// More than a pipe holds, so that its writer must wait for the reader.
std::string ManyKiB() {
  std::vector<std::string> lines(3000, Line(60));
  return Joined(lines);
}
std::string ManyKiBConverted() { return Records(std::vector<std::string>(3000, Line(60))); }

// The program as a user without privileges runs it: a copy that anybody may
// run, wherever the build lies.
void RunAsNobody(Run& run, ChildSetup& setup) {
  setup.DropPrivileges = true;
  fs::create_directory(run.In("bin"));
  fs::copy_file(ProgramUnderTest(), run.In("bin/cfglift"));
  setup.Program = run.In("bin/cfglift").string();
}

const char* const NoStandardInputPipeUnderWine =
    "wine opens /dev/stdin in its server, which reads another standard input than the program's";

// A line of the data that comes before a Ctrl-Z on a pipe: the two of them
// pass the 128 bytes that the layout check waits for.
const std::string PipedLine = Line(70);

std::vector<HostileCase> HostileCases() {
  auto longOld = [](Run& run) { PutFile(run.In("old.cfg"), LongOld); };
  return {
      // NEW as a FIFO behaves as `cat > NEW`: the run waits for a reader,
      // gives it every record, and fails when the reader goes.
      {"NewFifoWaitsForItsReader", NoFifoAsNewUnderWine,
       [=](Run& run, ChildSetup& setup) {
         longOld(run);
         setup.Script = "mkfifo new.fifo || exit 90\n\"$@\" & sleep 0.5; cat new.fifo > got.cfg; wait $!";
         setup.Arguments = {"old.cfg", "new.fifo"};
         setup.TimeLimitMs = 10000;
       },
       0, "", [](Run& run) { EXPECT_EQ(FileBytes(run.In("got.cfg")), LongNew); }},
      {"NewFifoReaderLeavesEarly", NoFifoAsNewUnderWine,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), ManyKiB());
         setup.Script = "mkfifo new.fifo || exit 90\n\"$@\" & head -c 100 new.fifo > got.cfg; wait $!";
         setup.Arguments = {"old.cfg", "new.fifo"};
         setup.TimeLimitMs = 10000;
       },
       1, Failed("cannot write new.fifo (error 109: broken pipe); new.fifo is incomplete"),
       [](Run& run) { EXPECT_EQ(FileBytes(run.In("got.cfg")), ManyKiBConverted().substr(0, 100)); }},
      // A NEW that its owner may write but not read is written, as `>` would.
      {"NewFileOnlyWritable", NoOtherUserUnderWine,
       [=](Run& run, ChildSetup& setup) {
         longOld(run);
         PutFile(run.In("new.cfg"), "was here\r\n");
         fs::permissions(run.In("new.cfg"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
         RunAsNobody(run, setup);
         setup.Arguments = {"old.cfg", "new.cfg"};
       },
       0, "", [](Run& run) { EXPECT_EQ(FileBytes(run.In("new.cfg")), LongNew); }},
      // A standard output that another program left non-blocking: a full pipe
      // is waited out, not taken for a broken device.
      {"NonBlockingStandardOutputFills", "",
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), ManyKiB());
         setup.Arguments = {"old.cfg"};
         setup.NonBlockingOutput = true;
         setup.OutputReadDelayMs = 500;
       },
       0, "", [](Run&) {}, ManyKiBConverted()},
      // A read after the Ctrl-Z that fails is named; NEW is whole. The check
      // reads eight blocks, which the loop reads again from memory, so the
      // ninth read is the first of the count.
      {"ReadAfterCtrlZFails", NoPreload,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), "A\r\nB\r\n\x1a" + Line(2000));
         setup.Arguments = {"old.cfg", "new.cfg"};
         FailOneRead(setup, "old.cfg", 9);
       },
       0,
       "Warning: the old file's text ends at a Ctrl-Z in line 3; at least 1,017 bytes after it were not "
       "converted, reading on failed (error 1117: device error).\n",
       [](Run& run) { EXPECT_EQ(FileBytes(run.In("new.cfg")), Records({"A", "B"})); }},
      // The Ctrl-Z ends the eighth block: nothing is counted before the failure.
      {"ReadRightAfterCtrlZFails", NoPreload,
       [](Run& run, ChildSetup& setup) {
         std::string lines = Line(254) + "\n" + Line(254) + "\n" + Line(254) + "\n" + Line(254) + "\nabc";
         ASSERT_EQ(lines.size(), 1023u);
         PutFile(run.In("old.cfg"), lines + "\x1a" + Line(2000));
         setup.Arguments = {"old.cfg", "new.cfg"};
         FailOneRead(setup, "old.cfg", 9);
       },
       0,
       "Warning: the old file's text ends at a Ctrl-Z in line 5; what follows it cannot be read "
       "(error 1117: device error).\n",
       [](Run& run) {
         EXPECT_EQ(FileBytes(run.In("new.cfg")), Records({Line(254), Line(254), Line(254), Line(254), "abc", ""}));
       }},
      // The layout check sees the whole of a short input, however the writer
      // cuts it: a converted file is refused, not converted again.
      {"ConvertedFileThroughAPipeInPieces", NoStandardInputPipeUnderWine,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("conv.cfg"), "key\r\nvalue\r\n23\r\nother\r\n\r\n23\r\n");
         setup.Script = "{ head -c 21 conv.cfg; sleep 0.3; tail -c +22 conv.cfg; } | \"$@\"";
         setup.Arguments = {"/dev/stdin", "new.cfg"};
       },
       1, Failed("/dev/stdin is already in the 1.20 layout"),
       [](Run& run) { EXPECT_EQ(run.FolderEntries(), std::vector<std::string>{"conv.cfg"}); }},
      // NEW is whole (its last part is written at the close) while the run
      // still waits for what follows the Ctrl-Z: the writer waits for that,
      // up to 10 s, copies it, and only then sends the last byte.
      {"NewFileClosedBeforeTheLookPastCtrlZ", NoStandardInputPipeUnderWine,
       [](Run& run, ChildSetup& setup) {
         PutFile(run.In("whole.cfg"), Records({PipedLine, PipedLine}));
         setup.Script = "{ printf '%s\\r\\n%s\\r\\n\\032' " + PipedLine + " " + PipedLine +
                        "; for i in $(seq 100); do cmp -s new.cfg whole.cfg && break; sleep 0.1; done; "
                        "cat new.cfg > seen.cfg; printf x; } | \"$@\"";
         setup.Arguments = {"/dev/stdin", "new.cfg"};
       },
       0, "Warning: the old file's text ends at a Ctrl-Z in line 3; 1 byte after it was not converted.\n",
       [](Run& run) {
         EXPECT_EQ(FileBytes(run.In("seen.cfg")), Records({PipedLine, PipedLine}));
         EXPECT_EQ(FileBytes(run.In("new.cfg")), Records({PipedLine, PipedLine}));
       }},
      // The second block is refused, once; the close must not add the rest
      // behind the gap, so NEW keeps the first block alone.
      {"WriteFailsOnce", NoPreload,
       [=](Run& run, ChildSetup& setup) {
         longOld(run);
         setup.Arguments = {"old.cfg", "new.cfg"};
         FailOneWrite(setup, "new.cfg", 2);
       },
       1, Failed("cannot write new.cfg (error 1117: device error); new.cfg is incomplete"),
       [](Run& run) {
         EXPECT_EQ(FileBytes(run.In("old.cfg")), LongOld);
         EXPECT_EQ(FileBytes(run.In("new.cfg")), LongNew.substr(0, 128));
       }},
      // Standard output on a disk file is written a data area at a time, as
      // a new file by name: the first block only.
      {"WriteToStandardOutputFailsOnce", NoPreload,
       [=](Run& run, ChildSetup& setup) {
         longOld(run);
         PutFile(run.In("out.txt"), "");
         setup.Arguments = {"old.cfg"};
         setup.Output = StandardOutput::AppendToFile;
         setup.OutputFile = "out.txt";
         FailOneWrite(setup, "out.txt", 2);
       },
       1,
       Failed("cannot write standard output (error 1117: device error); standard output is incomplete"),
       [](Run& run) {
         EXPECT_EQ(FileBytes(run.In("old.cfg")), LongOld);
         EXPECT_EQ(FileBytes(run.In("out.txt")), LongNew.substr(0, 128));
       }},
      // `ulimit -f 1` allows one block of 512 bytes; past it the write fails
      // with EFBIG instead of killing the program with SIGXFSZ.
      {"FileSizeLimit", NoFileSizeSignalUnderWine,
       [=](Run& run, ChildSetup& setup) {
         PutFile(run.In("old.cfg"), LongOld + LongOld);
         setup.Script = "ulimit -f 1 && exec \"$@\"";
         setup.Arguments = {"old.cfg", "new.cfg"};
       },
       1, Failed("cannot write new.cfg (error 223: file too large); new.cfg is incomplete"),
       [](Run& run) {
         EXPECT_EQ(FileBytes(run.In("old.cfg")), LongOld + LongOld);
         EXPECT_EQ(FileBytes(run.In("new.cfg")), (LongNew + LongNew).substr(0, 512));
       }},
      // No descriptor of the runtime's own takes the place of standard output.
      {"StandardOutputClosed", "",
       [=](Run& run, ChildSetup& setup) {
         longOld(run);
         setup.Script = "exec \"$@\" >&-";
         setup.Arguments = {"old.cfg"};
       },
       1, Failed("cannot write standard output (error 6: invalid handle); standard output is incomplete"),
       LongOldOnly},
      {"StandardInputAndOutputClosed", NoClosedInputUnderWine,
       [=](Run& run, ChildSetup& setup) {
         longOld(run);
         setup.Script = "exec \"$@\" <&- >&-";
         setup.Arguments = {"old.cfg"};
       },
       1, Failed("cannot write standard output (error 6: invalid handle); standard output is incomplete"),
       LongOldOnly},
      // Standard input names no file at all, rather than the runtime's pipe.
      {"StandardInputClosed", NoClosedInputUnderWine,
       [=](Run& run, ChildSetup& setup) {
         longOld(run);
         setup.Script = "exec \"$@\" <&-";
         setup.Arguments = {"/dev/stdin", "new.cfg"};
       },
       1, Failed("cannot open /dev/stdin (error 2: file not found)"), LongOldOnly},
      // What the shell has the program ignore stays ignored.
      {"NohupSurvivesHangUp", NoSignalsUnderWine,
       [](Run&, ChildSetup& setup) { setup.Script = SignalledWhileReading("nohup", SIGHUP); }, 0, "",
       FedThroughThePipe},
      {"BackgroundJobSurvivesInterrupt", NoSignalsUnderWine,
       [](Run&, ChildSetup& setup) { setup.Script = SignalledWhileReading("", SIGINT); }, 0, "",
       FedThroughThePipe},
      {"BackgroundJobSurvivesQuit", NoSignalsUnderWine,
       [](Run&, ChildSetup& setup) { setup.Script = SignalledWhileReading("", SIGQUIT); }, 0, "",
       FedThroughThePipe},
  };
}

class Hostile : public Run, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, TakesItsDocumentedWay) {
  const HostileCase& c = GetParam();
  if (WindowsProgram() && !c.NotUnderWine.empty()) GTEST_SKIP() << c.NotUnderWine;
  ChildSetup setup;
  c.Arrange(*this, setup);
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.Signal, 0);
  EXPECT_EQ(run.ExitCode, c.ExitCode);
  EXPECT_EQ(run.Errors, c.Errors);
  if (setup.Output == StandardOutput::Pipe) {
    EXPECT_EQ(run.Output, c.Output);
  }
  c.Check(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return info.param.Name; });

// A writer that never ends after a Ctrl-Z: the count stops at its bound and
// says so, and the run ends with NEW whole.
TEST_F(Run, EndlessTextAfterCtrlZOnAPipe) {
  if (WindowsProgram()) GTEST_SKIP() << NoStandardInputPipeUnderWine;
  ChildSetup setup;
  setup.Script = "{ printf 'a\\nb\\n\\032'; yes; } | \"$@\"";
  setup.Arguments = {"/dev/stdin", "new.cfg"};
  setup.TimeLimitMs = 20000;
  ChildOutcome run = Start(setup);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Errors, "Warning: the old file's text ends at a Ctrl-Z in line 3; at least 65,536 bytes after it were "
                        "not converted.\n");
  EXPECT_EQ(FileBytes(In("new.cfg")), Records({"a", "b"}));
}

// ---------------------------------------------------------------------------
// Under an address space limit every shortage takes the documented way: no
// cursor thread (the run succeeds), or fault 203 with its report; never an
// abort. The limits go up from where the program can first be started
// through the range where its own allocations start to succeed.

TEST_F(Run, AddressSpaceLimitNeverAborts) {
  if (WindowsProgram())
    GTEST_SKIP() << "wine's loader and server need many times the address space of the program: a limit "
                    "that starves the program stops wine first";
  if (RunnerInUse())
    GTEST_SKIP() << "the emulator reserves the program's address space for itself: a limit that starves the program "
                    "stops the emulator first";
  if (Sanitized) GTEST_SKIP() << "the sanitizer's run-time reserves terabytes of address space";
  const std::string old = "A\r\nB\r\nC\r\n";
  PutFile(In("old.cfg"), old);
  const std::regex faultReport("Runtime error 203 at [0-9A-F]{8}( \\([^)]*\\))? TID=[12]\\.\r\n");

  auto runUnder = [&](long kib) {
    std::error_code ignored;
    fs::remove(In("new.cfg"), ignored);
    ChildSetup setup;
    setup.Script = "ulimit -v " + std::to_string(kib) + " && exec \"$@\"";
    setup.Arguments = {"old.cfg", "new.cfg"};
    return Start(setup);
  };
  // Before the program's first step: below what the C library's start-up
  // needs, it dies of SIGSEGV there, or the shell gives up with 127. Those
  // limits say nothing of the program, so the scan starts at the lowest
  // limit above them all.
  auto unstarted = [](const ChildOutcome& run) { return run.Signal != 0 || run.ExitCode == 127; };
  long first = 1024;
  while (first < 65536 && unstarted(runUnder(first))) first += 64;
  ASSERT_LT(first, 65536) << "the program never started";
  while (first > 1024 && !unstarted(runUnder(first - 4))) first -= 4;

  int succeeded = 0;
  int faulted = 0;
  for (long kib = first; kib < first + 1024; kib += 4) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    ChildOutcome run = runUnder(kib);
    if (run.ExitCode == 127 && run.Errors.find("Upgrade") == std::string::npos) continue;
    EXPECT_EQ(run.Signal, 0) << run.Errors;
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(FileBytes(In("old.cfg")), old);
    if (run.ExitCode == 203) {
      ++faulted;
      EXPECT_TRUE(std::regex_match(run.Errors, faultReport)) << run.Errors;
    } else {
      ++succeeded;
      EXPECT_EQ(run.ExitCode, 0) << run.Errors;
      EXPECT_EQ(run.Errors, "");
      EXPECT_EQ(FileBytes(In("new.cfg")), Records({"A", "B", "C", ""}));
    }
    if (HasFailure()) break;  // one limit tells it all
  }
  EXPECT_GT(succeeded + faulted, 0);
}

// For the shell that std::system runs.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// ---------------------------------------------------------------------------
// A background job of an interactive shell, told to end, ends: it does not
// stop with SIGTTOU for setting the terminal's mode from the background.

class TerminalSession {
 public:
  explicit TerminalSession(const fs::path& socket) : socket_(socket.string()) {}
  ~TerminalSession() { Tmux("kill-server"); }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  int Tmux(const std::string& arguments) const {
    return std::system(("tmux -S '" + socket_ + "' " + arguments + " >/dev/null 2>&1").c_str());
  }
  // Types the line, then Enter.
  void Type(const std::string& line) const {
    Tmux("send-keys -t job -l " + Quoted(line));
    Tmux("send-keys -t job Enter");
  }
  std::string Screen() const {
    std::string text;
    FILE* pane = ::popen(("tmux -S '" + socket_ + "' capture-pane -p -t job").c_str(), "r");
    if (pane == nullptr) return text;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pane)) > 0;) text.append(chunk, n);
    ::pclose(pane);
    return text;
  }

 private:
  std::string socket_;
};

TEST_F(Run, BackgroundJobToldToEndEnds) {
  if (WindowsProgram())
    GTEST_SKIP() << "wine gives SIGTERM to no handler of a Windows program, and nothing of the program sets "
                    "the terminal's mode there: the case is the Linux runtime's own restore";
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  TerminalSession session(In("tmux.sock"));
  ASSERT_EQ(session.Tmux("-f /dev/null new-session -d -x 100 -y 30 -s job "
                         "'env -u PROMPT_COMMAND PS1=\"$ \" bash --norc --noprofile -i'"),
            0);
  // Every command of the shell's own, so that the line can stay short.
  session.Type("cd '" + folder_.string() + "' && mkfifo old.fifo");
  const char* runner = std::getenv("CFGLIFT_RUNNER");
  session.Type(std::string(runner != nullptr ? runner : "") + " '" + ProgramUnderTest() +
               "' old.fifo new.cfg 2>errors.txt & job=$!");
  // The open returns once the job has opened the pipe: its handlers are in
  // place. A line after the signal ends the read the job waits in, for a
  // run-time that holds a signal back until a blocking call returns (the
  // thread sanitizer's); a job that has died already refuses it. The shell
  // keeps the status of a job it has reaped in between for `wait`.
  session.Type("exec 3>old.fifo; kill -TERM $job; (printf 'A\\r\\n' >&3) 2>/dev/null; wait $job; "
               "echo \"status $?\" >status.tmp; exec 3>&-; mv status.tmp status.txt");
  for (int i = 0; i < 300 && !fs::exists(In("status.txt")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string screen = session.Screen();
  EXPECT_EQ(FileBytes(In("status.txt")), "status 143\n") << screen;
  EXPECT_EQ(screen.find("Stopped"), std::string::npos) << screen;
  EXPECT_EQ(FileBytes(In("errors.txt")), "");
  // The signal comes as the job opens the pipe or waits in its first read:
  // NEW is not made yet, or made and still empty.
  EXPECT_EQ(FileBytes(In("new.cfg")).value_or(""), "");
  EXPECT_TRUE(fs::is_fifo(In("old.fifo")));
}

}  // namespace
