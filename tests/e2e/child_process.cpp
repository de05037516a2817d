/*
 * Starts one child with pipes on its output and error streams, gathers what it writes until both
 * pipes end or the time runs out, then reaps it. Whatever needs allocation, the argument and
 * environment arrays above all, is built in the parent. After the fork the child rearranges its
 * own folder, descriptors, limits, signals and user, and execs. A setup step that fails there
 * becomes a line on standard error and exit code 127, so a test sees it as an ordinary outcome and
 * not as an exception.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Splits at white space only, with no quoting: "qemu-arm -L /sysroot" gives three words. Unset or
// blank gives none, which RunnerInUse takes as no runner.
std::vector<std::string> RunnerWords() {
  std::vector<std::string> words;
  const char* runner = std::getenv("CFGLIFT_RUNNER");
  if (runner == nullptr) return words;
  std::istringstream split(runner);
  for (std::string word; split >> word;) words.push_back(word);
  return words;
}

// Only async-signal-safe calls from here on: the child of a fork.
[[noreturn]] void ChildFails(const char* what) {
  // Taken before the writes, which may change errno.
  const char* reason = std::strerror(errno);
  (void)!::write(2, what, std::strlen(what));
  (void)!::write(2, ": ", 2);
  (void)!::write(2, reason, std::strlen(reason));
  (void)!::write(2, "\n", 1);
  ::_exit(127);
}

[[noreturn]] void BecomeProgram(const ChildSetup& setup, char* const* argv, char* const* envp, int outFd,
                                int errFd) {
  // Comes first because the input and output files opened below are named relative to this folder.
  if (::chdir(setup.Folder.c_str()) != 0) ChildFails("chdir");
  bool fromFile = setup.Input == StandardInput::FromFile;
  int input = ::open(fromFile ? setup.InputFile.c_str() : "/dev/null", O_RDONLY);
  if (input < 0 || ::dup2(input, 0) < 0) ChildFails("stdin");
  int outputFlags = -1;
  switch (setup.Output) {
    case StandardOutput::AppendToFile: outputFlags = O_WRONLY | O_APPEND; break;
    case StandardOutput::TruncateFile: outputFlags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case StandardOutput::ReadWriteFile: outputFlags = O_RDWR | O_CREAT; break;
    default: break;
  }
  if (outputFlags >= 0) {
    outFd = ::open(setup.OutputFile.c_str(), outputFlags, 0666);
    if (outFd < 0) ChildFails("open standard output");
  }
  // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec while the
  // pipe ends they came from close.
  if (::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ChildFails("dup2");
  // The present flags are read and kept, so that O_APPEND stays in force.
  if (setup.NonBlockingOutput && ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK) != 0) ChildFails("fcntl");
  if (setup.FileSizeLimit >= 0) {
    // Past the limit a write fails with EFBIG instead of killing the writer.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(setup.FileSizeLimit), static_cast<rlim_t>(setup.FileSizeLimit)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFails("setrlimit");
  }
  if (!setup.Script.empty()) {
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // An ignored signal stays ignored across exec, and a non-interactive shell cannot trap one it
    // found ignored. The calls for SIGKILL and SIGSTOP fail, which does no harm.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  if (setup.DropPrivileges) {
    constexpr uid_t Nobody = 65534;
    // The user goes last: once it is changed, the process has no right left to change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
        ::setresuid(Nobody, Nobody, Nobody) != 0)
      ChildFails("drop privileges");
  }
  ::execvpe(argv[0], argv, envp);
  ChildFails("exec");
}

// The -1 marks the end as finished, both for the poll loop and for a later call, so that no
// descriptor number is closed twice.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string ProgramUnderTest() {
  const char* exe = std::getenv("CFGLIFT_EXE");
  return exe != nullptr ? exe : "";
}

bool RunnerInUse() { return !RunnerWords().empty(); }

std::string PreloadEntry(const std::string& library) {
  return (RunnerInUse() ? "QEMU_SET_ENV=LD_PRELOAD=" : "LD_PRELOAD=") + library;
}

bool WindowsProgram() {
  int fd = ::open(ProgramUnderTest().c_str(), O_RDONLY | O_CLOEXEC);
  char start[2] = {};
  bool read = fd >= 0 && ::read(fd, start, sizeof start) == 2;
  if (fd >= 0) ::close(fd);
  return read && start[0] == 'M' && start[1] == 'Z';
}

ChildOutcome RunProgram(const ChildSetup& setup) {
  std::vector<std::string> words = RunnerWords();
  std::string exe = setup.Program.empty() ? ProgramUnderTest() : setup.Program;
  if (exe.empty()) throw std::runtime_error("CFGLIFT_EXE names no program");
  words.push_back(exe);
  words.insert(words.end(), setup.Arguments.begin(), setup.Arguments.end());
  // The final "sh" becomes $0, so "$@" starts at the runner, or at the program when there is none.
  if (!setup.Script.empty()) words.insert(words.begin(), {"/bin/sh", "-c", setup.Script, "sh"});
  std::vector<char*> argv;
  // The pointers lead into `words`, which must not change from here until the fork.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Made before the fork: the child may only make async-signal-safe calls.
  // The case's own entries come first, so that they win over inherited ones.
  std::vector<std::string> environment = setup.Environment;
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);

  int out[2];
  int err[2];
  // Close-on-exec keeps a child started by another thread from holding these write ends open after
  // its exec, which would delay the end of file here.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Closed before the fork, so that the child holds no reader either.
  if (setup.Output == StandardOutput::ClosedPipe) CloseIfOpen(out[0]);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) BecomeProgram(setup, argv.data(), envp.data(), out[1], err[1]);
  // While the parent held a write end, its reads would never reach the end of file.
  CloseIfOpen(out[1]);
  CloseIfOpen(err[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup.TimeLimitMs);
  // The delay counts against the time limit, since the deadline is already fixed.
  std::this_thread::sleep_for(std::chrono::milliseconds(setup.OutputReadDelayMs));
  ChildOutcome outcome;
  struct Source {
    int& Fd;
    std::string& Into;
  } sources[] = {{out[0], outcome.Output}, {err[0], outcome.Errors}};
  for (;;) {
    pollfd watch[2];
    nfds_t count = 0;
    for (Source& source : sources) {
      if (source.Fd >= 0) watch[count++] = {source.Fd, POLLIN, 0};
    }
    if (count == 0) break;
    // A child that hangs must not hang the suite.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without end, so a passed deadline counts as a
    // timeout.
    int ready = left.count() > 0 ? ::poll(watch, count, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up without data also sets revents; the read then returns 0 and the source is
      // closed.
      if (watch[i].revents == 0) continue;
      for (Source& source : sources) {
        if (source.Fd != watch[i].fd) continue;
        char chunk[4096];
        ssize_t got = ::read(source.Fd, chunk, sizeof chunk);
        if (got > 0) {
          source.Into.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          CloseIfOpen(source.Fd);
        }
      }
    }
  }
  CloseIfOpen(out[0]);
  CloseIfOpen(err[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL keeps ExitCode -1 and gets Signal 9.
  if (WIFEXITED(status)) outcome.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.Signal = WTERMSIG(status);
  return outcome;
}
