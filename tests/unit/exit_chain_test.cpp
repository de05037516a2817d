// The exit-handler chain, the two ways the program ends the process, and the
// fault report. Ending the process is watched from a forked child whose
// standard output and error go to files (on Windows a child that is this
// program again, running the one test).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "process/process.h"
#include "process/thread_data.h"
#include "textio/text_stream.h"

#if defined(_WIN32)
#include "platform/win32.h"
#include "temp_folder.h"
#include "thread_starts.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::vector<std::string> Ran;
std::vector<std::uint32_t> PendingSeen;

void Note(const char* name) {
  Ran.emplace_back(name);
  PendingSeen.push_back(PendingIoError());
  PendingIoError() = 99;  // left behind for the next handler
}

void HandlerA() { Note("A"); }
void HandlerB() { Note("B"); }
void HandlerC() { Note("C"); }
void HandlerD() { Note("D"); }
void HandlerRegistersD() {
  Note("registers D");
  RegisterExitHandler(HandlerD);
}
void Direct() { Note("direct"); }
void DirectRefills() {
  Note("direct refills");
  CurrentExitHandler = HandlerC;
}

class ExitChain : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrentExitHandler = nullptr;
    Ran.clear();
    PendingSeen.clear();
  }
  void TearDown() override { CurrentExitHandler = nullptr; }
};

TEST_F(ExitChain, Order) {
  struct Row {
    const char* Name;
    ExitHandler DirectFirst;  // placed in the slot before any registration
    std::vector<ExitHandler> Registered;
    std::vector<std::string> Expected;
  };
  const std::vector<Row> rows = {
      {"newest first", nullptr, {HandlerA, HandlerB, HandlerC}, {"C", "B", "A"}},
      {"once per registration", nullptr, {HandlerA, HandlerA}, {"A", "A"}},
      {"registered while running: runs next", nullptr, {HandlerA, HandlerRegistersD, HandlerC},
       {"C", "registers D", "D", "A"}},
      {"direct handler after everything registered later", Direct, {HandlerA, HandlerB},
       {"B", "A", "direct"}},
      {"direct handler filling the slot again", DirectRefills, {HandlerA}, {"A", "direct refills", "C"}},
      {"direct handler alone", Direct, {}, {"direct"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Ran.clear();
    PendingSeen.clear();
    CurrentExitHandler = row.DirectFirst;
    for (ExitHandler handler : row.Registered) RegisterExitHandler(handler);
    if (!row.Registered.empty()) {
      EXPECT_EQ(CurrentExitHandler, &DispatchExitHandler);
    }
    PendingIoError() = 7;
    RunExitHandlers();
    EXPECT_EQ(Ran, row.Expected);
    EXPECT_EQ(PendingSeen, std::vector<std::uint32_t>(row.Expected.size(), 0u))
        << "each handler starts with no pending I/O error";
    EXPECT_EQ(CurrentExitHandler, nullptr);
  }
  PendingIoError() = 0;
}

TEST_F(ExitChain, DispatchRestoresWhatTheSlotHeld) {
  CurrentExitHandler = Direct;
  RegisterExitHandler(HandlerA);
  DispatchExitHandler();
  EXPECT_EQ(Ran, std::vector<std::string>{"A"});
  EXPECT_EQ(CurrentExitHandler, &Direct);
  PendingIoError() = 0;
}

#if defined(_WIN32)
struct Child {
  int Status = -1;  // the exit code; -1: it could not be started
  std::string Out;
  std::string Err;
  bool Exited() const { return Status != -1; }
  int Code() const { return Status; }
};

[[noreturn]] void EndChild(int code) { ExitProcess(static_cast<UINT>(code)); }

void WriteStandardError(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Set in the child to "CALL|OUT|ERR": which RunInChild call of the test is
// the child's, and the files for its standard output and error.
constexpr const char* ChildVariable = "CFGLIFT_UNIT_CHILD";
int ChildCalls = 0;

HANDLE CreateInheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs `body`, which must end the process, in a child; 99 if it returns.
// The child runs the current test again up to the same call; the calls
// before it give an empty Child there, whose checks go nowhere.
Child RunInChild(const std::function<void()>& body) {
  int call = ++ChildCalls;
  char setting[2 * MAX_PATH + 32];
  DWORD length = GetEnvironmentVariableA(ChildVariable, setting, sizeof setting);
  if (length > 0 && length < sizeof setting) {
    std::string value(setting, length);
    std::size_t first = value.find('|');
    std::size_t second = value.find('|', first + 1);
    if (std::stoi(value.substr(0, first)) != call) return Child{0, "", ""};
    SetStdHandle(STD_OUTPUT_HANDLE,
                 CreateInheritable(value.substr(first + 1, second - first - 1), GENERIC_WRITE, CREATE_ALWAYS));
    SetStdHandle(STD_ERROR_HANDLE, CreateInheritable(value.substr(second + 1), GENERIC_WRITE, CREATE_ALWAYS));
    // The body ends the process, and GoogleTest's threads are not the runtime's.
    AwaitEveryThreadStart();
    body();
    EndChild(99);
  }

  TempFolder folder;
  std::string out = folder / "out";
  std::string err = folder / "err";
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string commandLine = std::string("\"") + self + "\" --gtest_filter=" + test->test_suite_name() + "." +
                            test->name();
  SetEnvironmentVariableA(ChildVariable, (std::to_string(call) + "|" + out + "|" + err).c_str());
  // The child's own test output goes nowhere.
  HANDLE nowhere = CreateInheritable("NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessA(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process);
  SetEnvironmentVariableA(ChildVariable, nullptr);
  CloseHandle(nowhere);
  Child child;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    child.Status = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  child.Out = TempFolder::Contents(out);
  child.Err = TempFolder::Contents(err);
  return child;
}
#else
struct Child {
  int Status = 0;
  std::string Out;
  std::string Err;
  bool Exited() const { return WIFEXITED(Status); }
  int Code() const { return WEXITSTATUS(Status); }
};

std::string ReadAll(std::FILE* file) {
  std::fflush(file);
  std::string bytes;
  ::lseek(fileno(file), 0, SEEK_SET);
  char buffer[512];
  for (ssize_t got; (got = ::read(fileno(file), buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

[[noreturn]] void EndChild(int code) { ::_exit(code); }

void WriteStandardError(const std::string& text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

// Runs `body`, which must end the process, in a child; 99 if it returns.
Child RunInChild(const std::function<void()>& body) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fileno(out), STDOUT_FILENO);
    ::dup2(fileno(err), STDERR_FILENO);
    body();
    EndChild(99);
  }
  Child child;
  ::waitpid(pid, &child.Status, 0);
  child.Out = ReadAll(out);
  child.Err = ReadAll(err);
  return child;
}
#endif

// What the handlers of a child do; set in the child before it ends.
std::int32_t NewTerminationCode = -1;
std::uintptr_t NewFaultAddress = 1;  // 1: leave it alone
std::int32_t NestedFault = 0;

void MarkOnStandardError() {
  WriteStandardError("handler saw " + std::to_string(TerminationCode) + "\n");
}
void ChangeTermination() {
  if (NewTerminationCode >= 0) TerminationCode = NewTerminationCode;
  if (NewFaultAddress != 1) FaultAddress = NewFaultAddress;
}
void FaultInHandler() {
  if (NestedFault != 0) RaiseFault(NestedFault, 0x2222);
}

TEST(Termination, TerminateWritesOutConsoleOut) {
  Child child = RunInChild([] {
    CurrentExitHandler = nullptr;
    PendingIoError() = 0;  // as at start-up, whatever an earlier test left
    OpenStandardStreams();
    WriteText(ConsoleOut, ToCounted("pending text"), 0);
    if (ConsoleOut.Next != 12) EndChild(98);  // still in the buffer
    PendingIoError() = 5;  // a failure left behind does not hold it back
    Terminate(0);
  });
  ASSERT_TRUE(child.Exited());
  EXPECT_EQ(child.Code(), 0);
  EXPECT_EQ(child.Out, "pending text");
  EXPECT_EQ(child.Err, "");
}

// CloseStandardStreams closes ConsoleOut whatever closing ConsoleIn reports.
TEST(Termination, ConsoleOutClosedAfterAFailedCloseOfConsoleIn) {
  Child child = RunInChild([] {
    CurrentExitHandler = nullptr;
    PendingIoError() = 0;
    OpenStandardStreams();
    AssignStream(ConsoleIn, CountedString{});  // not open: its close sets 103
    WriteText(ConsoleOut, ToCounted("still written"), 0);
    Terminate(0);
  });
  ASSERT_TRUE(child.Exited());
  EXPECT_EQ(child.Code(), 0);
  EXPECT_EQ(child.Out, "still written");
  EXPECT_EQ(child.Err, "");
}

TEST(Termination, HandlersReportAndExitCode) {
  struct Row {
    const char* Name;
    bool Fault;  // RaiseFault(217, 0x1234ABCD), else Terminate(0)
    std::int32_t SetCode;
    std::uintptr_t SetAddress;
    std::int32_t Nested;
    int ExpectedCode;
    std::string ExpectedErr;
  };
  const std::vector<Row> rows = {
      {"fault: handlers, then one report", true, -1, 1, 0, 217,
       "handler saw 217\nhandler saw 217\nRuntime error 217 at 1234ABCD TID=1.\r\n"},
      {"a handler clearing FaultAddress suppresses the report", true, -1, 0, 0, 217,
       "handler saw 217\nhandler saw 217\n"},
      {"a handler changing TerminationCode", true, 3, 1, 0, 3,
       "handler saw 217\nhandler saw 3\nRuntime error 3 at 1234ABCD TID=1.\r\n"},
      {"terminate: no report", false, -1, 1, 0, 0, "handler saw 0\nhandler saw 0\n"},
      {"terminate with a code changed by a handler", false, 4, 1, 0, 4, "handler saw 0\nhandler saw 4\n"},
      {"a handler setting FaultAddress after Terminate", false, -1, 0xABC, 0, 0,
       "handler saw 0\nhandler saw 0\nRuntime error 0 at 00000ABC TID=1.\r\n"},
      {"a fault inside a handler: the rest run once, one report of the new fault", true, -1, 1, 204, 204,
       "handler saw 217\nhandler saw 204\nRuntime error 204 at 00002222 TID=1.\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Child child = RunInChild([&] {
      CurrentExitHandler = nullptr;
      FaultExceptionCode = 0;
      NewTerminationCode = row.SetCode;
      NewFaultAddress = row.SetAddress;
      NestedFault = row.Nested;
      // Run order: mark, fault, change, mark.
      RegisterExitHandler(MarkOnStandardError);
      RegisterExitHandler(ChangeTermination);
      RegisterExitHandler(FaultInHandler);
      RegisterExitHandler(MarkOnStandardError);
      if (row.Fault) RaiseFault(217, 0x1234ABCD);
      Terminate(0);
    });
    ASSERT_TRUE(child.Exited());
    EXPECT_EQ(child.Code(), row.ExpectedCode);
    EXPECT_EQ(child.Err, row.ExpectedErr);
    EXPECT_EQ(child.Out, "");
  }
}

TEST(FaultReport, Format) {
  struct Row {
    std::int32_t Code;
    std::uintptr_t Address;
    std::uint32_t Exception;
    std::string Expected;  // before " TID="
  };
  const Row rows[] = {
      {217, 0x1234ABCD, 0, "Runtime error 217 at 1234ABCD"},
      {216, 0x00012345, 0xC0000005, "Runtime error 216 at 00012345 (Exception C0000005)"},
      {217, 0xF, 0xC000001D, "Runtime error 217 at 0000000F (Exception C000001D)"},
      {203, 0xFFFFFFFF, 0x0EEDFACE, "Runtime error 203 at FFFFFFFF (Exception 0EEDFACE)"},
      {-5, 0xabcdef01, 0x1, "Runtime error -5 at ABCDEF01 (Exception 00000001)"},
      {0, 0x10, 0, "Runtime error 0 at 00000010"},
  };
  std::string tail = " TID=" + std::to_string(CurrentThreadNumber()) + ".\r\n";
  for (const Row& row : rows) {
    TerminationCode = row.Code;
    FaultAddress = row.Address;
    FaultExceptionCode = row.Exception;
    CountedString report = ToCounted("stale");
    BuildFaultReport(report);
    EXPECT_EQ(std::string(report.View()), row.Expected + tail);
  }
  TerminationCode = 0;
  FaultAddress = 0;
  FaultExceptionCode = 0;
}

}  // namespace
