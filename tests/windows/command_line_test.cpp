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

// Starts a child through `create`, which is given the start-up record with
// the standard handles set, and collects its standard output (and standard
// error, when `errorsToo`; otherwise that goes nowhere).
template <typename StartupInfo, typename Create>
Child StartWith(Create create, bool errorsToo = false) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader, writer;
  Child run;
  if (!CreatePipe(&reader, &writer, &inherit, 0)) return run;
  SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  HANDLE nowhere = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  StartupInfo startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere;
  startup.hStdOutput = writer;
  startup.hStdError = errorsToo ? writer : nowhere;
  PROCESS_INFORMATION process{};
  run.Started = create(startup, process);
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

// Starts `application` with exactly `commandLine`, in `folder` if given.
// An empty `application` passes none.
Child Start(const std::string& application, std::string commandLine, const std::string& folder = "") {
  return StartWith<STARTUPINFOA>([&](STARTUPINFOA& startup, PROCESS_INFORMATION& process) {
    return CreateProcessA(application.empty() ? nullptr : application.c_str(), commandLine.data(), nullptr, nullptr,
                          TRUE, 0, nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process) != FALSE;
  });
}

// The same with a wide command line, as a shell that types names in any
// script starts a program; standard error goes with standard output.
Child StartWide(const std::string& application, std::wstring commandLine, const std::string& folder) {
  return StartWith<STARTUPINFOW>(
      [&](STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
        std::wstring program(application.begin(), application.end());
        std::wstring in(folder.begin(), folder.end());
        return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, in.c_str(),
                              &startup, &process) != FALSE;
      },
      true);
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

// A name that the ANSI code page cannot spell reaches the program as a
// look-alike of it (C for a C with a circumflex, O for Omega), which may be
// another file that exists (Config.cfg; Old.cfg is old.cfg). It is refused
// before anything is opened, in every kind of run; a name that the code page
// spells (o with diaeresis) is taken.
TEST_F(CommandLine, ProgramRefusesANameTheAnsiCodePageCannotSpell) {
  struct NameCase {
    const char* Name;
    std::wstring Arguments;
    DWORD ExitCode;
    const char* Said;  // on standard error, a line of its own
    const char* Created;  // the ANSI name of the file made, or null
  };
  const NameCase cases[] = {
      {"new name with C circumflex", L"old.cfg \u0108onfig.cfg", 1,
       "Upgrade failed: the new file's name has a character outside the ANSI code page\r\n", nullptr},
      {"old name with Omega", L"\u03A9ld.cfg new.cfg", 1,
       "Upgrade failed: the old file's name has a character outside the ANSI code page\r\n", nullptr},
      {"l with stroke in a quoted name", L"old.cfg \"new \u0142.cfg\"", 1,
       "Upgrade failed: the new file's name has a character outside the ANSI code page\r\n", nullptr},
      {"o with diaeresis", L"old.cfg n\u00F6pe.cfg", 0, "", "n\xF6pe.cfg"},
      // A run over many files is refused whole: C*.cfg would match Config.cfg.
      {"in place, a pattern with C circumflex", L"--in-place old.cfg \u0108*.cfg", 1,
       "Upgrade failed: file name 2 has a character outside the ANSI code page; no file was touched\r\n", nullptr},
      {"check, a name with Omega", L"--check \u03A9ld.cfg", 2,
       "Upgrade failed: file name 1 has a character outside the ANSI code page; no file was touched\r\n", nullptr},
  };
  std::string program = FullPath(OwnFolder() + CFGLIFT_FROM_TESTS);
  for (const NameCase& name : cases) {
    SCOPED_TRACE(name.Name);
    TempFolder folder;
    std::string inFolder = folder / "";
    TempFolder::Write(inFolder + "old.cfg", "alpha\r\nbeta\r\n");
    TempFolder::Write(inFolder + "Config.cfg", "the user's own\r\n");
    Child run = StartWide(program, L"CFGLIFT " + name.Arguments, inFolder);
    ASSERT_TRUE(run.Started) << program << ": error " << GetLastError();
    EXPECT_EQ(run.ExitCode, name.ExitCode) << run.Out;
    EXPECT_EQ(run.Out, name.Said);
    EXPECT_EQ(TempFolder::Contents(inFolder + "Config.cfg"), "the user's own\r\n");
    EXPECT_EQ(TempFolder::Contents(inFolder + "old.cfg"), "alpha\r\nbeta\r\n");
    std::vector<std::string> made;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((inFolder + "*").c_str(), &found);
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileA(search, &found)) {
      std::string file = found.cFileName;
      if (file != "." && file != ".." && file != "old.cfg" && file != "Config.cfg")
        made.push_back(file);
    }
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    if (name.Created == nullptr) {
      EXPECT_TRUE(made.empty()) << made.front();
    } else {
      EXPECT_EQ(made, std::vector<std::string>{name.Created});
      EXPECT_EQ(TempFolder::Contents(inFolder + name.Created), "alpha\r\nbeta\r\n23\r\n");
    }
  }
}

}  // namespace
