// Runs the program under test as a child process, the way a user would: its
// own working folder, real descriptors, and limits set up in the child only.
#pragma once

#include <string>
#include <vector>

enum class StandardInput {
  Null,      // /dev/null
  FromFile,  // `InputFile` opened for reading, as `<` would
};

enum class StandardOutput {
  Pipe,           // captured
  AppendToFile,   // opened for appending to `OutputFile`, as `>>` would
  TruncateFile,   // `OutputFile` created or emptied, as `>` would
  ReadWriteFile,  // `OutputFile` opened for reading and writing, as `1<>` would
  ClosedPipe,     // a pipe whose reader is gone before the child writes
};

struct ChildSetup {
  std::vector<std::string> Arguments;
  std::string Folder;  // the child's working folder
  StandardInput Input = StandardInput::Null;
  std::string InputFile;       // for FromFile, relative to Folder
  StandardOutput Output = StandardOutput::Pipe;
  std::string OutputFile;      // for the file outputs, relative to Folder
  long FileSizeLimit = -1;     // bytes, -1 for none; SIGXFSZ is ignored
  bool DropPrivileges = false; // run as nobody (65534), whoever runs the tests
  std::string Program;         // in place of CFGLIFT_EXE, when not empty
  int TimeLimitMs = 60000;     // then the child is killed (SIGKILL)
  // Standard output left non-blocking, as another program sharing it may
  // leave it, and read by the test only after this long, so that a pipe fills.
  bool NonBlockingOutput = false;
  int OutputReadDelayMs = 0;
  // When not empty, the child is `sh -c Script` with the program and its
  // arguments as "$@", so that a case can run it as a shell script would
  // (`ulimit`, `nohup`, `&`, closed descriptors). Such a child starts with
  // every signal at its default action, whatever the test runner ignores.
  std::string Script;
  std::vector<std::string> Environment;  // NAME=value, added to the child's
};

struct ChildOutcome {
  int ExitCode = -1;  // -1 when it died of a signal
  int Signal = 0;
  std::string Output;  // standard output, when captured
  std::string Errors;  // standard error
};

// The program: CFGLIFT_EXE, run through the words of CFGLIFT_RUNNER if set.
std::string ProgramUnderTest();
// Whether CFGLIFT_RUNNER is set: wine for a Windows build, or an emulator
// (qemu) for a Linux build for another processor.
bool RunnerInUse();
// Whether the program under test is a Windows one (run under wine), as
// opposed to a Linux one, natively or under an emulator for its processor.
bool WindowsProgram();
// The environment entry that preloads `library` into the program alone:
// under an emulator (qemu) the host's loader of the emulator, and of the
// scripts before it, must not see a library built for the program's
// processor, so the emulator hands it on.
std::string PreloadEntry(const std::string& library);

ChildOutcome RunProgram(const ChildSetup& setup);
