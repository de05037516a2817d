// cfglift.exe on a console screen buffer of the test's own making, read back
// cell by cell afterwards: what a run leaves of the text that was there, and
// where its messages go when the console is also one of its files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_ops.h"
#include "platform/win32.h"
#include "temp_folder.h"

namespace {

std::string ProgramPath() {
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string folder(self, length);
  folder.erase(folder.find_last_of('\\') + 1);
  char full[MAX_PATH];
  length = GetFullPathNameA((folder + CFGLIFT_FROM_TESTS).c_str(), MAX_PATH, full, nullptr);
  return std::string(full, length);
}

// A console of the test's own, whose active screen buffer is `rows` tall.
class OwnConsole : public ::testing::Test {
 protected:
  void Make(SHORT rows) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << "error " << GetLastError();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    ASSERT_TRUE(SetConsoleScreenBufferSize(screen, COORD{80, rows})) << "error " << GetLastError();
    // CONOUT$ opens the active buffer.
    ASSERT_TRUE(SetConsoleActiveScreenBuffer(screen)) << "error " << GetLastError();
    input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  }

  void TearDown() override {
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
    input = screen = INVALID_HANDLE_VALUE;
    FreeConsole();
  }

  void Print(const std::string& text) {
    DWORD written = 0;
    WriteFile(screen, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  // The row's text without the blanks at its end.
  std::string Row(SHORT row) {
    char cells[80];
    DWORD read = 0;
    ReadConsoleOutputCharacterA(screen, cells, 80, COORD{0, row}, &read);
    std::string text(cells, read);
    return text.erase(text.find_last_not_of(' ') + 1);
  }

  COORD Cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(screen, &info);
    return info.dwCursorPosition;
  }

  // Keys for the console's input, as typed.
  void Type(const std::string& keys) {
    std::vector<INPUT_RECORD> events;
    for (char key : keys) {
      INPUT_RECORD event{};
      event.EventType = KEY_EVENT;
      event.Event.KeyEvent.wRepeatCount = 1;
      event.Event.KeyEvent.uChar.AsciiChar = key;
      event.Event.KeyEvent.wVirtualKeyCode = key == '\r' ? VK_RETURN : 0;
      event.Event.KeyEvent.bKeyDown = TRUE;
      events.push_back(event);
      event.Event.KeyEvent.bKeyDown = FALSE;
      events.push_back(event);
    }
    DWORD written = 0;
    WriteConsoleInputA(input, events.data(), static_cast<DWORD>(events.size()), &written);
  }

  // Runs cfglift.exe with `arguments` on the console, standard output on
  // its screen buffer; gives the exit code.
  DWORD Run(const std::string& arguments, const std::string& folder) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION process{};
    std::string program = ProgramPath();
    std::string line = "cfglift.exe " + arguments;
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                        &process)) {
      ADD_FAILURE() << program << ": error " << GetLastError();
      return ~0u;
    }
    // A run that waits for input it will never get fails, not the suite.
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << line << ": still running after 30 s";
      TerminateProcess(process.hProcess, ~0u);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = ~0u;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
  }

  HANDLE screen = INVALID_HANDLE_VALUE;
  HANDLE input = INVALID_HANDLE_VALUE;
};

std::string Numbered(int line) { return "line " + std::to_string(line); }

// A buffer taller than the 234 rows the device's window holds, with the
// cursor below them: the run's messages take the unused rows, and only
// where the buffer is full does its oldest row go, as the console's own
// output does. Every other line of the user's scroll-back stays.
TEST_F(OwnConsole, TallBufferKeepsTheScrollBack) {
  struct TallCase {
    const char* Name;
    int Lines;  // echoed before the run
    int Lost;   // the oldest rows a full buffer gives up for the run's 8 lines
  };
  const TallCase cases[] = {
      {"250 lines in 300 rows", 250, 0},
      {"296 lines in 300 rows", 296, 5},
  };
  for (const TallCase& tall : cases) {
    SCOPED_TRACE(tall.Name);
    Make(300);
    for (int line = 0; line < tall.Lines; ++line) Print(Numbered(line) + "\r\n");
    TempFolder folder;
    EXPECT_EQ(Run("", folder / ""), 0u);
    for (int line = tall.Lost; line < tall.Lines; ++line)
      ASSERT_EQ(Row(static_cast<SHORT>(line - tall.Lost)), Numbered(line));
    int below = tall.Lines - tall.Lost;
    EXPECT_EQ(Row(static_cast<SHORT>(below + 1)), "CFGLIFT.EXE For Quorvex for Tessaly");
    EXPECT_EQ(Row(static_cast<SHORT>(below + 6)), "USE: CFGLIFT.EXE <old_configfile> <new_configfile>");
    EXPECT_EQ(Cursor().Y, below + 8);
    TearDown();
  }
}

// The console as one of the run's files: the records that go to it through
// CONOUT$, or that are typed into CON and echoed, stay on the screen, and
// the completion line follows them.
TEST_F(OwnConsole, ConsoleAsAFileKeepsItsText) {
  Make(40);
  TempFolder folder;
  std::string inFolder = folder / "";
  TempFolder::Write(inFolder + "old.cfg", "alpha\r\nbeta\r\n");
  EXPECT_EQ(Run("old.cfg CONOUT$", inFolder), 0u);
  EXPECT_EQ(Row(6), "alpha");
  EXPECT_EQ(Row(7), "beta");
  EXPECT_EQ(Row(8), "23");
  EXPECT_EQ(Row(9), "Upgrade completed!");

  // More than the 128 bytes that the layout check reads from a device
  // before the conversion starts.
  TearDown();
  Make(40);
  std::string keys, converted;
  for (int line = 1; line <= 10; ++line) {
    std::string typed = "typed line ";
    typed += std::to_string(line);
    typed += " of ten";
    keys += typed + '\r';
    converted += typed + "\r\n";
    if (line % 2 == 0) converted += "23\r\n";
  }
  Type(keys + "\x1a\r");
  EXPECT_EQ(Run("CON new.cfg", inFolder), 0u);
  EXPECT_EQ(TempFolder::Contents(inFolder + "new.cfg"), converted);
  EXPECT_EQ(Row(6), "typed line 1 of ten");
  EXPECT_EQ(Row(15), "typed line 10 of ten");
  EXPECT_EQ(Row(17), "Upgrade completed!");

  // Fewer than those 128 bytes, then Ctrl-Z: the check has seen enough at
  // the first line that is no 1.20 line, and does not wait for the rest.
  TearDown();
  Make(40);
  Type("short\rlines\r\x1a\r");
  EXPECT_EQ(Run("CON new.cfg", inFolder), 0u);
  EXPECT_EQ(TempFolder::Contents(inFolder + "new.cfg"), "short\r\nlines\r\n23\r\n");
}

// The bell's library is not imported but loaded when the bell first sounds:
// the call must still reach it.
TEST(ConsoleBell, LoadsItsLibraryAndSounds) {
  EXPECT_TRUE(PlatformConsoleOps().MessageBeep(MB_OK));
  EXPECT_NE(GetModuleHandleA("user32.dll"), nullptr);
}

}  // namespace
