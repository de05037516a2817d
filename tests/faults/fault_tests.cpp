// Runs the fault probe as a child process, one case at a time, and checks
// its exit, its report on standard error and what its exit handlers said.
// CFGLIFT_RUNNER, when set, is put in front of the probe's command (for
// instance to run a Windows build under an emulator, with CFGLIFT_FAULT_PROBE
// naming that build).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Child {
  pid_t Pid = -1;
  int Input = -1, Output = -1, Errors = -1;
  std::string Out, Err;
  int Status = 0;

  // Starts the probe with `arguments` through the runner, if any; with
  // `onTerminal` its standard output is a pseudo-terminal.
  void Start(const std::vector<std::string>& arguments, bool onTerminal = false) {
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(err), 0);
    if (onTerminal) {
      out[0] = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(out[0], 0);
      ASSERT_EQ(grantpt(out[0]), 0);
      ASSERT_EQ(unlockpt(out[0]), 0);
      out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY);
      ASSERT_GE(out[1], 0);
    } else {
      ASSERT_EQ(pipe(out), 0);
    }
    Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<const char*> argv = {"/bin/sh", "-c", "exec ${CFGLIFT_RUNNER} \"$@\"", "sh"};
      for (const std::string& argument : arguments) argv.push_back(argument.c_str());
      argv.push_back(nullptr);
      execv("/bin/sh", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Input = in[1];
    Output = out[0];
    Errors = err[0];
  }

  // Reads both outputs until `until` has appeared `times` on standard output
  // (or standard error), or to their end when it is empty.
  bool Read(const std::string& until = "", std::size_t times = 1, bool onErrors = false) {
    auto seen = [&] {
      const std::string& text = onErrors ? Err : Out;
      std::size_t count = 0;
      for (std::size_t at = text.find(until); at != std::string::npos; at = text.find(until, at + 1)) ++count;
      return count >= times;
    };
    while (Output >= 0 || Errors >= 0) {
      if (!until.empty() && seen()) return true;
      pollfd watch[2] = {{Output, POLLIN, 0}, {Errors, POLLIN, 0}};
      int ready = poll(watch, 2, 20000);
      if (ready == 0) return false;
      if (ready < 0 && errno == EINTR) continue;
      for (int i = 0; i < 2; ++i) {
        if (watch[i].fd < 0 || watch[i].revents == 0) continue;
        char buffer[4096];
        ssize_t got = read(watch[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          close(watch[i].fd);
          (i == 0 ? Output : Errors) = -1;
        } else {
          (i == 0 ? Out : Err).append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
    return until.empty() || seen();
  }

  void CloseInput() {
    if (Input >= 0) close(Input);
    Input = -1;
  }

  void Finish() {
    CloseInput();
    Read();
    waitpid(Pid, &Status, 0);
  }
};

// CFGLIFT_FAULT_PROBE names another build of the probe (a Windows one).
std::string Probe() {
  const char* other = std::getenv("CFGLIFT_FAULT_PROBE");
  return other != nullptr && *other != '\0' ? other : FAULT_PROBE;
}

bool UnderRunner() {
  const char* runner = std::getenv("CFGLIFT_RUNNER");
  return runner != nullptr && *runner != '\0';
}

// A Windows build's probe (under wine), as opposed to a Linux one run
// natively or by an emulator of its processor.
bool WindowsProbe() {
  int fd = open(Probe().c_str(), O_RDONLY | O_CLOEXEC);
  char start[2] = {};
  bool read = fd >= 0 && ::read(fd, start, sizeof start) == 2;
  if (fd >= 0) close(fd);
  return read && start[0] == 'M' && start[1] == 'Z';
}
bool UnderEmulator() { return UnderRunner() && !WindowsProbe(); }

// --- Faults -------------------------------------------------------------------

// The platform's own status for an exception it ended the process for.
constexpr int AnyFailure = -1;

struct FaultCase {
  const char* Name;
  int ExitCode;  // or AnyFailure
  const char* Report;  // a pattern for all of standard error; "" for none
  const char* Output;  // all of standard output
};

#define LOCATION " \\(tests/faults/fault_probe\\.cpp#[0-9]+\\)"
#define ADDRESS "[0-9A-F]{8}"

const FaultCase FaultCases[] = {
    // Processor exceptions, each with its own fault number.
    {"access-violation", 216, "Runtime error 216 at 00012345 \\(Exception C0000005\\) TID=1\\.\r\n", ""},
    {"address-zero", 216, "", ""},
#if defined(__aarch64__)
    // Arm64 gives the quotient 0 and no fault.
    {"divide-by-zero", 0, "", "no fault\n"},
#else
    {"divide-by-zero", 200, "Runtime error 200 at " ADDRESS LOCATION " \\(Exception C0000094\\) TID=1\\.\r\n", ""},
#endif
    {"stack-overflow", 202, "Runtime error 202 at " ADDRESS LOCATION " \\(Exception C00000FD\\) TID=1\\.\r\n", ""},
    // A fault up to 64 KiB below the stack pointer is the stack running out
    // (a frame that large is the most the runtime reckons with), one further
    // down an access violation.
    {"stack-reach-inside", 202, "Runtime error 202 at " ADDRESS LOCATION " \\(Exception C00000FD\\) TID=1\\.\r\n", ""},
    {"stack-reach-outside", 216, "Runtime error 216 at " ADDRESS LOCATION " \\(Exception C0000005\\) TID=1\\.\r\n", ""},
    {"privileged-instruction", 218, "Runtime error 218 at " ADDRESS LOCATION " \\(Exception C0000096\\) TID=1\\.\r\n", ""},
    {"illegal-instruction", 217, "Runtime error 217 at " ADDRESS LOCATION " \\(Exception C000001D\\) TID=1\\.\r\n", ""},
    // An internal error names the allocation's caller and has no exception.
    {"out-of-memory", 203, "Runtime error 203 at " ADDRESS LOCATION " TID=1\\.\r\n", ""},
    // A started thread ends the process from itself.
    // The console device's cursor thread is the first thread started: 2.
    {"cursor-thread", 216, "Runtime error 216 at 00012345 \\(Exception C0000005\\) TID=2\\.\r\n", ""},
    {"thread", 216, "Runtime error 216 at 00012345 \\(Exception C0000005\\) TID=3\\.\r\n", ""},
    // A fault in an exit handler starts termination again: the handlers not
    // yet run still run once, and only the last fault is reported.
#if defined(__aarch64__)
    {"exit-handler-faults", 217, "Runtime error 217 at " ADDRESS LOCATION " \\(Exception C000001D\\) TID=1\\.\r\n",
     "faulting handler\nfirst handler\n"},
#else
    {"exit-handler-faults", 200, "Runtime error 200 at " ADDRESS LOCATION " \\(Exception C0000094\\) TID=1\\.\r\n",
     "faulting handler\nfirst handler\n"},
#endif
    // Two threads that end the process at once: the first end goes on, each
    // handler runs once, and the thread's fault is reported either way.
    {"fault-while-terminating", 216, "Runtime error 216 at 00012345 \\(Exception C0000005\\) TID=3\\.\r\n",
     "ending\nfirst handler\n"},
    {"terminate-while-faulting", 216, "Runtime error 216 at 00012345 \\(Exception C0000005\\) TID=3\\.\r\n",
     "handler\nfirst handler\n"},
    // The report shows the termination state as the exit handlers left it.
    {"exit-handler-changes-code", 7, "Runtime error 7 at 00012345 \\(Exception C0000005\\) TID=1\\.\r\n", ""},
    {"exit-handler-clears-address", 216, "", ""},
    // The floating-point unit is put back into its start-up state before
    // the exit handlers run.
    {"floating-point-reset", 216, "Runtime error 216 at 00012345 \\(Exception C0000005\\) TID=1\\.\r\n",
     "floating-point control as at start\n"},
    // 0x0EEDFACE brings its own address and leaves no exception part.
    {"fault-address-exception", 217, "Runtime error 217 at 00012345 TID=1\\.\r\n", ""},
    // The interrupt exception is a fault unless interrupts are ignored; then
    // it is left to the platform, which ends the process with its code.
    // (The raise's address lies in the platform's code on Windows.)
    {"interrupt-exception", 217, "Runtime error 217 at " ADDRESS "(" LOCATION ")? \\(Exception C000013A\\) TID=1\\.\r\n", ""},
    {"interrupt-exception-ignored", AnyFailure, "", ""},
};

void PrintTo(const FaultCase& probe, std::ostream* out) { *out << probe.Name; }

class Fault : public testing::TestWithParam<FaultCase> {};

TEST_P(Fault, EndsWithItsNumberAndReport) {
  const FaultCase& want = GetParam();
  if (WindowsProbe() && std::string(want.Name).rfind("stack-reach-", 0) == 0)
    GTEST_SKIP() << "the reach is the POSIX layer's: Windows tells a stack overflow by the stack's guard page";
  if (UnderEmulator() && std::string(want.Name) == "out-of-memory")
    GTEST_SKIP() << "qemu keeps an address-space limit (RLIMIT_AS) to itself, so the allocation succeeds";
  Child child;
  child.Start({Probe(), want.Name});
  child.Finish();
  // The address sanitizer says so when it refuses an allocation; the
  // platform's allocator would not.
  child.Err = std::regex_replace(child.Err, std::regex("==[0-9]+==WARNING: AddressSanitizer failed to allocate [^\n]*\n"), "");
  ASSERT_TRUE(WIFEXITED(child.Status)) << "status " << child.Status << ", stderr: " << child.Err;
  // The lines the probe named for its fault: the report's location, if it
  // has one, must be one of them, at any optimisation.
  std::smatch said;
  bool named = std::regex_search(child.Out, said, std::regex("lines=([0-9]+)-([0-9]+)\n"));
  int first = named ? std::stoi(said[1].str()) : 0, last = named ? std::stoi(said[2].str()) : 0;
  child.Out = std::regex_replace(child.Out, std::regex("lines=[0-9]+-[0-9]+\n"), "");
  std::smatch location;
  if (std::regex_search(child.Err, location, std::regex("\\(tests/faults/fault_probe\\.cpp#([0-9]+)\\)"))) {
    ASSERT_TRUE(named) << "the probe named no lines for " << child.Err;
    int line = std::stoi(location[1].str());
    EXPECT_TRUE(line >= first && line <= last) << "line " << line << ", not in " << first << "-" << last;
  }
  if (want.ExitCode == AnyFailure) EXPECT_NE(WEXITSTATUS(child.Status), 0);
  else EXPECT_EQ(WEXITSTATUS(child.Status), want.ExitCode) << "stderr: " << child.Err;
  if (*want.Report == '\0') EXPECT_EQ(child.Err, "");
  else EXPECT_TRUE(std::regex_match(child.Err, std::regex(want.Report))) << "got: " << child.Err << "want: " << want.Report;
  EXPECT_EQ(child.Out, want.Output);
}

INSTANTIATE_TEST_SUITE_P(Cases, Fault, testing::ValuesIn(FaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           std::string name = info.param.Name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The table written into the probe after its link names the very line whose
// instruction faulted.
TEST(FaultLocation, NamesTheFaultingLine) {
  Child child;
  child.Start({Probe(), "location"});
  child.Finish();
  std::smatch line;
  ASSERT_TRUE(std::regex_match(child.Out, line, std::regex("line=([0-9]+)\n"))) << child.Out;
  EXPECT_TRUE(std::regex_match(child.Err, std::regex("Runtime error 216 at " ADDRESS " \\(tests/faults/fault_probe\\.cpp#" +
                                                     line[1].str() + "\\) \\(Exception C0000005\\) TID=1\\.\r\n")))
      << child.Err;
  EXPECT_EQ(WEXITSTATUS(child.Status), 216);
}

// A fault inside a console call, which holds the console's lock, ends with
// its report and exit code like any other: the exit handlers' cursor move on
// the same thread does not wait for the lock.
TEST(FaultInConsoleCall, EndsWithItsReport) {
  if (WindowsProbe()) GTEST_SKIP() << "the console's own calls check their pointers";
  Child child;
  child.Start({Probe(), "console-call-fault"}, true);
  child.Finish();
  ASSERT_TRUE(WIFEXITED(child.Status)) << "status " << child.Status;
  EXPECT_EQ(WEXITSTATUS(child.Status), 216);
  EXPECT_TRUE(std::regex_match(child.Err, std::regex("Runtime error 216 at " ADDRESS "( \\([^)]*\\))? \\(Exception C0000005\\) TID=1\\.\r\n")))
      << child.Err;
}

// A 32-bit Windows image moved to `base` as a rebasing tool moves it: every
// fixup of its relocation table shifted, the header's base changed. Empty
// when `image` is no such image.
std::string Rebased(const std::string& image, std::uint32_t base) {
  auto read16 = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(image[at]) |
                                                                        static_cast<unsigned char>(image[at + 1]) << 8); };
  auto read32 = [&](const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
  };
  auto write32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return "";
  std::size_t pe = read32(image, 0x3C);
  if (pe + 24 + 96 + 6 * 8 > image.size() || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return "";
  std::size_t optional = pe + 24;
  if (read16(optional) != 0x10B) return "";  // PE32
  std::uint32_t sections = read16(pe + 6);
  std::size_t table = optional + read16(pe + 20);
  auto offsetOf = [&](std::uint32_t rva) -> std::size_t {
    for (std::uint32_t i = 0; i < sections; ++i) {
      std::size_t section = table + i * 40;
      std::uint32_t address = read32(image, section + 12);
      std::uint32_t size = read32(image, section + 16);
      if (rva >= address && rva < address + size) return read32(image, section + 20) + (rva - address);
    }
    return std::string::npos;
  };
  std::string moved = image;
  std::uint32_t delta = base - read32(image, optional + 28);
  std::uint32_t relocations = read32(image, optional + 96 + 5 * 8);
  std::uint32_t length = read32(image, optional + 96 + 5 * 8 + 4);
  std::size_t at = offsetOf(relocations);
  if (at == std::string::npos || length == 0) return "";
  for (std::size_t end = at + length; at + 8 <= end;) {
    std::uint32_t page = read32(image, at);
    std::uint32_t block = read32(image, at + 4);
    if (block < 8) return "";
    for (std::size_t entry = at + 8; entry + 2 <= at + block; entry += 2) {
      std::uint32_t fixup = read16(entry);
      if (fixup >> 12 == 0) continue;  // padding
      if (fixup >> 12 != 3) return "";  // only 32-bit fixups in a 32-bit image
      std::size_t place = offsetOf(page + (fixup & 0xFFF));
      if (place == std::string::npos) return "";
      write32(moved, place, read32(moved, place) + delta);
    }
    at += block;
  }
  write32(moved, optional + 28, base);
  return moved;
}

// An image that the loader puts elsewhere than where it was linked (address
// randomisation does so on Windows; here the probe's file is rebased) still
// names the faulting line, and prints the address where the code stood.
TEST(FaultLocation, NamesTheFaultingLineInARelocatedImage) {
  std::ifstream in(Probe(), std::ios::binary);
  std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string moved = Rebased(image, 0x00A00000);
  if (moved.empty()) GTEST_SKIP() << "the probe is no 32-bit Windows image";
  char folder[] = "/tmp/cfglift-rebased-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string copy = std::string(folder) + "/fault_probe.exe";
  std::ofstream(copy, std::ios::binary) << moved;
  Child child;
  child.Start({copy, "location"});
  child.Finish();
  unlink(copy.c_str());
  rmdir(folder);
  std::smatch line;
  ASSERT_TRUE(std::regex_match(child.Out, line, std::regex("line=([0-9]+)\n"))) << child.Out;
  EXPECT_TRUE(std::regex_match(child.Err, std::regex("Runtime error 216 at 00A[0-9A-F]{5} \\(tests/faults/fault_probe\\.cpp#" +
                                                     line[1].str() + "\\) \\(Exception C0000005\\) TID=1\\.\r\n")))
      << child.Err;
  EXPECT_EQ(WEXITSTATUS(child.Status), 216);
}

// --- Interrupts -----------------------------------------------------------------

const int ControlSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool ThreadSanitized = true;
#else
constexpr bool ThreadSanitized = false;
#endif
#else
constexpr bool ThreadSanitized = false;
#endif

// Sends `signal` to a probe that is to die of it. The thread sanitizer's
// run-time now and then holds a signal back for good (a plain or an address
// sanitized probe lost none in 1,500 runs): there it is sent again if the
// probe still runs after a few seconds.
void SignalToEnd(pid_t pid, int signal) {
  kill(pid, signal);
  if (!ThreadSanitized) return;
  for (int tenths = 0; tenths < 50; ++tenths) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return;
    usleep(100000);
  }
  kill(pid, signal);
}

class Interrupt : public testing::TestWithParam<int> {};

// Nothing of the program runs after the event: no exit handler, no report;
// the process dies of the signal itself, whether the watcher thread or the
// signal handler asked the callback.
TEST_P(Interrupt, EndsTheProcessAtOnce) {
  if (WindowsProbe()) GTEST_SKIP() << "signals reach only a Linux child";
  for (const char* probe : {"interrupt-ends", "interrupt-ends-in-handler"}) {
    SCOPED_TRACE(probe);
    Child child;
    child.Start({Probe(), probe});
    ASSERT_TRUE(child.Read("ready\n"));
    SignalToEnd(child.Pid, GetParam());
    child.Read();
    waitpid(child.Pid, &child.Status, 0);
    child.CloseInput();
    // qemu says so itself when the program it runs dies of a signal.
    if (UnderEmulator()) child.Err = std::regex_replace(child.Err, std::regex("qemu: uncaught target signal [^\n]*\n"), "");
    ASSERT_TRUE(WIFSIGNALED(child.Status)) << "status " << child.Status;
    EXPECT_EQ(WTERMSIG(child.Status), GetParam());
    EXPECT_EQ(child.Out, "ready\n");
    EXPECT_EQ(child.Err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::ValuesIn(ControlSignals),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// With BreakCheck at 0 every event is asked about and ignored.
TEST(InterruptIgnored, EveryEventIsAskedAndIgnored) {
  if (WindowsProbe()) GTEST_SKIP() << "signals reach only a Linux child";
  Child child;
  child.Start({Probe(), "interrupt-ignored"});
  ASSERT_TRUE(child.Read("ready\n"));
  std::size_t asked = 0;
  for (int signal : ControlSignals) {
    kill(child.Pid, signal);
    ASSERT_TRUE(child.Read("asked\n", ++asked, true)) << "after signal " << signal << ": " << child.Err;
  }
  child.Finish();
  ASSERT_TRUE(WIFEXITED(child.Status)) << "status " << child.Status;
  EXPECT_EQ(WEXITSTATUS(child.Status), 0);
  EXPECT_EQ(child.Out, "ready\nsurvived\nno fault\nexit handler\n");
  EXPECT_EQ(child.Err, "asked\nasked\nasked\nasked\n");
}

// With only the start-up's handler the callback is asked in the signal
// handler: no thread waits for the events (the probe has one fewer than with
// a handler on top), and every event is asked about and ignored.
TEST(InterruptIgnored, InTheSignalHandlerWithNoWatcherThread) {
  if (WindowsProbe()) GTEST_SKIP() << "signals reach only a Linux child";
  auto tasks = [](const Child& child) {
    std::filesystem::path folder = "/proc/" + std::to_string(child.Pid) + "/task";
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
  };
  // One after the other: the second would inherit the first's input.
  Child watched;
  watched.Start({Probe(), "interrupt-ignored"});
  ASSERT_TRUE(watched.Read("ready\n"));
  auto watchedTasks = tasks(watched);
  watched.Finish();
  Child child;
  child.Start({Probe(), "interrupt-ignored-in-handler"});
  ASSERT_TRUE(child.Read("ready\n"));
  EXPECT_EQ(tasks(child), watchedTasks - 1);

  // Each is pending before the input ends, so each is answered before the
  // probe sees the end.
  for (int signal : ControlSignals) kill(child.Pid, signal);
  child.Finish();
  ASSERT_TRUE(WIFEXITED(child.Status)) << "status " << child.Status;
  EXPECT_EQ(WEXITSTATUS(child.Status), 0);
  EXPECT_EQ(child.Out, "ready\nsurvived\nasked 4\nno fault\nexit handler\n");
  EXPECT_EQ(child.Err, "");
}

}  // namespace
