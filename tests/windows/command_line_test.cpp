// The command line as Windows hands it over: each line below is given byte
// for byte to CreateProcessA, and the child, linked with the runtime, reports
// what ArgumentCount and ArgumentAt make of it. No shell, no C runtime's
// argv, no wine command-line quoting lies in between.
#include <gtest/gtest.h>

#include "command_line_examples.h"

#include <string>
#include <vector>

#include "platform/win32.h"
#include "temp_folder.h"

namespace {

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\') + 1); }

std::string OwnFolder() {
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  return Folder(std::string(self, length));
}

std::string FullPath(const std::string& path) {
  char full[MAX_PATH];
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return std::string(full, length);
}

struct Child {
  bool Started = false;
  DWORD ExitCode = 0;
  std::string Out;
};

// Starts `application` with exactly `commandLine`, in `folder` if given,
// and collects its standard output. An empty `application` passes none.
Child Start(const std::string& application, std::string commandLine, const std::string& folder = "") {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader, writer;
  Child run;
  if (!CreatePipe(&reader, &writer, &inherit, 0)) return run;
  SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  HANDLE nowhere = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere;
  startup.hStdOutput = writer;
  startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  run.Started = CreateProcessA(application.empty() ? nullptr : application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  CloseHandle(writer);
  CloseHandle(nowhere);
  if (run.Started) {
    char buffer[4096];
    for (DWORD got; ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0;) run.Out.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.ExitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(reader);
  return run;
}

struct Echo {
  int Count = -1;
  std::vector<std::string> Arguments;  // 0 to 3
};

Echo Decode(const std::string& out) {
  Echo echo;
  std::size_t at = 0;
  std::vector<std::string> lines;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  if (lines.size() != 5) return echo;
  echo.Count = std::stoi(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string bytes;
    for (std::size_t h = 0; h + 1 < lines[i].size(); h += 2)
      bytes += static_cast<char>(std::stoi(lines[i].substr(h, 2), nullptr, 16));
    echo.Arguments.push_back(bytes);
  }
  return echo;
}

using Row = CommandLineExample;
const std::vector<Row>& Rows = CommandLineExamples;

class CommandLine : public ::testing::Test {
 protected:
  std::string echo = OwnFolder() + "argument_echo.exe";
};

TEST_F(CommandLine, ExampleTableThroughCreateProcess) {
  for (const Row& row : Rows) {
    SCOPED_TRACE(row.Name);
    Child run = Start(echo, row.Line);
    ASSERT_TRUE(run.Started) << "error " << GetLastError();
    EXPECT_EQ(run.ExitCode, 0u);
    Echo got = Decode(run.Out);
    ASSERT_EQ(got.Arguments.size(), 4u) << run.Out;
    EXPECT_EQ(got.Count, row.Count);
    EXPECT_TRUE(lstrcmpiA(got.Arguments[0].c_str(), echo.c_str()) == 0)
        << "argument 0 is the executable, whatever the first token: " << got.Arguments[0];
    EXPECT_EQ(got.Arguments[1], row.First);
    EXPECT_EQ(got.Arguments[2], row.Second);
    EXPECT_EQ(got.Arguments[3], "") << "past the last argument";
  }
}

// Argument 0 is the full path also for a program started through a
// relative path, or under a name that is no file at all.
TEST_F(CommandLine, ArgumentZeroIsTheFullPathOfTheExecutable) {
  std::string folder = Folder(echo);
  struct Way {
    const char* Name;
    std::string Application;
    std::string Line;
  };
  const Way ways[] = {
      {"relative path", ".\\argument_echo.exe", ".\\argument_echo.exe a"},
      {"no application name: found from the first token", "", "argument_echo a"},
      {"quoted other name", echo, "\"C:\\My Tools\\CFGLIFT.EXE\" a"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.Name);
    // An empty application: lpApplicationName NULL, and the program is
    // looked for from the first token, first in our own folder.
    Child run = Start(way.Application, way.Line, folder);
    ASSERT_TRUE(run.Started) << "error " << GetLastError();
    Echo got = Decode(run.Out);
    ASSERT_EQ(got.Arguments.size(), 4u) << run.Out;
    EXPECT_TRUE(lstrcmpiA(got.Arguments[0].c_str(), echo.c_str()) == 0) << got.Arguments[0];
    EXPECT_EQ(got.Count, 1);
    EXPECT_EQ(got.Arguments[1], "a");
  }
}

// cfglift.exe itself, started with quoted names that hold spaces and a pair
// of quotes between them: the two files it works on are the ones the quotes
// delimit.
TEST_F(CommandLine, ProgramTakesQuotedNames) {
  TempFolder folder;
  std::string inFolder = folder / "";
  TempFolder::Write(inFolder + "my old.cfg", "alpha\r\nbeta\r\n");
  std::string program = FullPath(OwnFolder() + CFGLIFT_FROM_TESTS);
  Child run = Start(program, "CFGLIFT \"my old.cfg\" \"\" \"new cfg\"", inFolder);
  ASSERT_TRUE(run.Started) << program << ": error " << GetLastError();
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(TempFolder::Contents(inFolder + "new cfg"), "alpha\r\nbeta\r\n23\r\n");
}

}  // namespace
