// The program on a pseudo-terminal: the test holds the terminal's end, draws
// what arrives on a small screen of its own, and answers a cursor query
// (ESC [ 6 n) as late as a slow link would, or never.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> Banner = {
    "",
    "CFGLIFT.EXE For Quorvex for Tessaly",
    "Upgrades Quorvex 1.11 to 1.20 Config Files",
    "Copyright (C) Tessaly Software. All rights reserved.",
    "For use with licensed installations of Quorvex only.",
    "",
};
const std::string Usage = "USE: CFGLIFT.EXE <old_configfile> <new_configfile>";
const std::string Done = "Upgrade completed!";

// A terminal of `Columns` x `Rows` that keeps the rows scrolled off its top.
// It knows what a terminal does with text, CR, LF, BS, TAB and the common
// sequences, and notes what it was asked.
class Screen {
 public:
  Screen(int columns, int rows) : Columns(columns), Rows(rows), Lines(static_cast<std::size_t>(rows)) {}

  void Feed(const std::string& bytes) {
    for (char c : bytes) Byte(static_cast<unsigned char>(c));
  }

  // Every row ever shown, the scrolled-off ones first, down to the row
  // above the cursor, and the cursor's row when it is not empty.
  std::vector<std::string> Text() const {
    std::vector<std::string> all = Gone;
    for (int row = 0; row <= Y; ++row) all.push_back(Trimmed(Lines[static_cast<std::size_t>(row)]));
    if (all.back().empty()) all.pop_back();
    return all;
  }

  int CursorQueries = 0;
  bool AbsoluteMoves = false;
  int X = 0;
  int Y = 0;

 private:
  static std::string Trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  void LineFeed() {
    if (Y < Rows - 1) {
      ++Y;
      return;
    }
    Gone.push_back(Trimmed(Lines.front()));
    Lines.erase(Lines.begin());
    Lines.emplace_back();
  }
  void Print(const std::string& character) {
    if (X >= Columns) {
      X = 0;
      LineFeed();
    }
    std::string& line = Lines[static_cast<std::size_t>(Y)];
    // A row is kept as one string per column.
    std::vector<std::string> cells = Cells(line);
    while (static_cast<int>(cells.size()) <= X) cells.emplace_back(" ");
    cells[static_cast<std::size_t>(X)] = character;
    line.clear();
    for (const std::string& cell : cells) line += cell;
    ++X;
  }
  static std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < line.size();) {
      std::size_t length = 1;
      while (i + length < line.size() && (static_cast<unsigned char>(line[i + length]) & 0xC0) == 0x80) ++length;
      cells.push_back(line.substr(i, length));
      i += length;
    }
    return cells;
  }
  void Sequence(char final, int parameter) {
    int count = parameter == 0 ? 1 : parameter;
    switch (final) {
      case 'A': Y = Y - count < 0 ? 0 : Y - count; break;
      case 'B': Y = Y + count >= Rows ? Rows - 1 : Y + count; break;
      case 'C': X = X + count >= Columns ? Columns - 1 : X + count; break;
      case 'D': X = X - count < 0 ? 0 : X - count; break;
      case 'K': {
        std::vector<std::string> cells = Cells(Lines[static_cast<std::size_t>(Y)]);
        if (static_cast<int>(cells.size()) > X) cells.resize(static_cast<std::size_t>(X));
        std::string line;
        for (const std::string& cell : cells) line += cell;
        Lines[static_cast<std::size_t>(Y)] = line;
        break;
      }
      case 'n':
        if (parameter == 6) ++CursorQueries;
        break;
      case 'H':
      case 'f':
      case 'r':
        AbsoluteMoves = true;
        break;
      default: break;  // colours and the like
    }
  }
  void Byte(unsigned char c) {
    if (State == 1) {  // after ESC
      State = c == '[' ? 2 : 0;
      Parameter = 0;
      return;
    }
    if (State == 2) {
      if (c >= '0' && c <= '9') {
        Parameter = Parameter * 10 + (c - '0');
      } else if (c >= 0x40 && c <= 0x7E) {
        Sequence(static_cast<char>(c), Parameter);
        State = 0;
      } else if (c == ';') {
        Parameter = 0;
      }
      return;
    }
    if (!Pending.empty() || c >= 0xC0) {
      if ((c & 0xC0) == 0x80 || Pending.empty()) {
        Pending += static_cast<char>(c);
        unsigned char lead = static_cast<unsigned char>(Pending[0]);
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (Pending.size() == length) {
          Print(Pending);
          Pending.clear();
        }
        return;
      }
      Pending.clear();
    }
    switch (c) {
      case 27: State = 1; return;
      case '\r': X = 0; return;
      case '\n': LineFeed(); return;
      case '\b': if (X > 0) --X; if (X >= Columns) X = Columns - 1; return;
      case '\t': X = (X / 8 + 1) * 8; if (X >= Columns) X = Columns - 1; return;
      case 7: return;
      default: break;
    }
    if (c >= 0x20) Print(std::string(1, static_cast<char>(c)));
  }

  int Columns;
  int Rows;
  std::vector<std::string> Lines;
  std::vector<std::string> Gone;
  int State = 0;
  int Parameter = 0;
  std::string Pending;
};

struct TerminalRun {
  std::string Bytes;      // everything the program sent to the terminal
  int Status = -1;
  // From the first byte the program sent to its end: what it waited for,
  // without the time a sanitizer's run-time takes to start.
  double Seconds = 0;
  std::vector<std::string> Text;
  int Queries = 0;
  bool AbsoluteMoves = false;
  int CursorColumn = -1;
};

// How the terminal's end answers a cursor query: never, or after a delay.
struct Answering {
  bool Answers = false;
  std::chrono::milliseconds Delay{0};
};

// Runs the program in `folder` with `arguments` on a new pseudo-terminal of
// 80 x 24 whose TERM is `term` (null: unset).
TerminalRun RunOnTerminal(const std::string& folder, const std::vector<std::string>& arguments, const char* term,
                  Answering answering) {
  TerminalRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  std::string slave = ptsname(master);
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  ioctl(master, TIOCSWINSZ, &size);

  Clock::time_point start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(120);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    close(master);
    if (chdir(folder.c_str()) != 0) _exit(121);
    // A thread sanitizer's run-time waits a second before the process ends.
    std::string sanitizer = getenv("TSAN_OPTIONS") != nullptr ? getenv("TSAN_OPTIONS") : "";
    setenv("TSAN_OPTIONS", (sanitizer + " atexit_sleep_ms=0").c_str(), 1);
    if (term != nullptr) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    // A build for another processor runs through CFGLIFT_RUNNER's words.
    std::vector<char*> argv;
    const char* runner = getenv("CFGLIFT_RUNNER");
    if (runner != nullptr && *runner != '\0') {
      for (const char* word : {"/bin/sh", "-c", "exec $CFGLIFT_RUNNER \"$@\"", "sh"}) argv.push_back(const_cast<char*>(word));
    }
    argv.push_back(const_cast<char*>(CFGLIFT_PROGRAM));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }

  Screen screen(80, 24);
  Clock::time_point firstByte = start;
  std::vector<Clock::time_point> answers;  // when each owed answer is due
  bool ended = false;
  Clock::time_point limit = start + std::chrono::seconds(30);
  for (;;) {
    Clock::time_point now = Clock::now();
    while (!answers.empty() && answers.front() <= now) {
      std::string report = "\x1b[" + std::to_string(screen.Y + 1) + ";" + std::to_string(screen.X + 1) + "R";
      if (write(master, report.data(), report.size()) < 0) break;
      answers.erase(answers.begin());
    }
    int wait = 20;
    if (!answers.empty())
      wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(answers.front() - now).count());
    pollfd watch{master, POLLIN, 0};
    int ready = poll(&watch, 1, wait < 0 ? 0 : wait);
    if (ready > 0) {
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        std::string bytes(buffer, static_cast<std::size_t>(got));
        if (run.Bytes.empty()) firstByte = Clock::now();
        run.Bytes += bytes;
        int before = screen.CursorQueries;
        screen.Feed(bytes);
        if (answering.Answers)
          for (int i = before; i < screen.CursorQueries; ++i) answers.push_back(Clock::now() + answering.Delay);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (ended) break;  // the program has gone and all it wrote is read
    }
    if (!ended) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        run.Seconds = std::chrono::duration<double>(Clock::now() - firstByte).count();
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended = true;
      }
    } else if (ready == 0) {
      break;
    }
    if (Clock::now() > limit) {
      ADD_FAILURE() << "the program did not end";
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      break;
    }
  }
  close(master);
  run.Text = screen.Text();
  run.Queries = screen.CursorQueries;
  run.AbsoluteMoves = screen.AbsoluteMoves;
  run.CursorColumn = screen.X;
  return run;
}

class PtyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cfglift-pty-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + Folder + "'").c_str()); }

  // An old file of `count` records "key N" / "value N".
  std::vector<std::string> WriteRecords(int count) {
    std::ofstream old(Folder + "/old.cfg", std::ios::binary);
    std::vector<std::string> lines;
    for (int n = 1; n <= count; ++n) {
      old << "key " << n << "\nvalue " << n << "\n";
      lines.push_back("key " + std::to_string(n));
      lines.push_back("value " + std::to_string(n));
      lines.push_back("23");
    }
    return lines;
  }

  std::vector<std::string> Expected(std::vector<std::string> after) {
    std::vector<std::string> lines = Banner;
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
  }

  std::string Folder;
};

TEST_F(PtyRun, TerminalThatNeverAnswersCostsNoWait) {
  TerminalRun run = RunOnTerminal(Folder, {}, "xterm-256color", {false, {}});
  EXPECT_EQ(run.Status, 0);
  EXPECT_LT(run.Seconds, 0.1);
  EXPECT_EQ(run.Queries, 0);
  EXPECT_EQ(run.Text, Expected({Usage, ""}));
  EXPECT_EQ(run.CursorColumn, 0);
}

// Records and messages follow each other exactly, however slowly the
// terminal would answer: it is never asked.
TEST_F(PtyRun, SlowLinkOneArgumentRunFollowsItsRecords) {
  std::vector<std::string> records = WriteRecords(1000);
  TerminalRun run = RunOnTerminal(Folder, {"old.cfg"}, "xterm", {true, std::chrono::milliseconds(20)});
  EXPECT_EQ(run.Status, 0);
  EXPECT_LT(run.Seconds, 1.0);
  EXPECT_EQ(run.Queries, 0);
  EXPECT_FALSE(run.AbsoluteMoves);
  records.push_back(Done);
  EXPECT_EQ(run.Text, Expected(records));
  EXPECT_EQ(run.CursorColumn, 0);
}

// A plain terminal gets plain characters, CR and LF: no escape at all.
TEST_F(PtyRun, PlainTerminalGetsNoEscape) {
  std::vector<std::string> records = WriteRecords(30);
  records.push_back(Done);
  struct Case {
    const char* Term;
    std::vector<std::string> Arguments;
    std::vector<std::string> Lines;  // after the banner
  };
  const Case cases[] = {
      {"dumb", {}, {Usage, ""}},
      {nullptr, {}, {Usage, ""}},
      {"", {"old.cfg", "new.cfg"}, {Done}},
      {"dumb", {"old.cfg"}, records},
      {nullptr, {"missing.cfg", "new.cfg"}, {"Upgrade failed: cannot open missing.cfg (error 2: file not found)"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.Term ? test.Term : "(unset)") + " with " + std::to_string(test.Arguments.size()) +
                 " arguments");
    TerminalRun run = RunOnTerminal(Folder, test.Arguments, test.Term, {false, {}});
    EXPECT_EQ(run.Bytes.find('\x1b'), std::string::npos);
    EXPECT_LT(run.Seconds, 1.0);
    EXPECT_EQ(run.Text, Expected(test.Lines));
    EXPECT_EQ(run.CursorColumn, 0);
  }
}

}  // namespace
