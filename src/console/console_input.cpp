// The console line editor and the key queue beneath it.
#include "console/console_input.h"

#include "process/process.h"
#include "console/console_device.h"
#include "textio/utf8.h"

ConsoleInputOperations ConsoleInputOps = {
    INVALID_HANDLE_VALUE,  ::FlushConsoleInputBuffer, ::GetNumberOfConsoleInputEvents,
    ::ReadConsoleInputA,   ::WaitForSingleObject,     ::GetConsoleMode,
    ::SetConsoleMode,      ConsoleWrite,              ::GetConsoleCP,
};

std::uint8_t EndOfInput = 0;

namespace {

constexpr std::uint32_t KeyQueueSize = 16;

struct {
  Key Keys[KeyQueueSize];
  std::uint32_t Count;
  bool Owed;             // a scan code is still owed by NextKey
  std::uint8_t OwedByte;
} KeyQueue;

KeyTranslationState Translation;
bool TranslationReady = false;

// The console's mode while no line is being read, kept so that every way out
// of a line puts it back.
DWORD LineMode = 0;
bool LineInProgress = false;
// The console has gone (or never was one): every line from now on is empty.
bool InputLost = false;

void RestoreLineMode() {
  if (!LineInProgress) return;
  LineInProgress = false;
  ConsoleInputOps.SetConsoleMode(ConsoleInputOps.Input, LineMode);
}

// Takes the console into single-key input without echo, keeping interrupt
// keys working. False when the input is not a console.
bool BeginLine() {
  if (InputLost || !ConsoleInputOps.GetConsoleMode(ConsoleInputOps.Input, &LineMode)) return false;
  // A line cut short by termination or a fault leaves the console as found.
  // Registered with the first line only: a program that reads none ends as
  // if there were no line input.
  static bool restoreRegistered = false;
  if (!restoreRegistered) {
    restoreRegistered = true;
    RegisterExitHandler(RestoreLineMode);
  }
  LineInProgress = true;
  ConsoleInputOps.SetConsoleMode(ConsoleInputOps.Input,
                                 (LineMode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
  return true;
}

// Moves pending console events into the queue, one per read.
void TranslatePendingEvents() {
  while (KeyQueue.Count < KeyQueueSize) {
    DWORD pending = 0;
    if (!ConsoleInputOps.GetNumberOfConsoleInputEvents(ConsoleInputOps.Input, &pending)) {
      InputLost = true;
      return;
    }
    if (pending == 0) return;
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ConsoleInputOps.ReadConsoleInputA(ConsoleInputOps.Input, &record, 1, &read)) {
      InputLost = true;
      return;
    }
    if (read == 0 || record.EventType != KEY_EVENT) continue;
    KeyQueue.Count += TranslateKeyEvent(record.Event.KeyEvent, Translation, KeyQueue.Keys + KeyQueue.Count,
                                        KeyQueueSize - KeyQueue.Count);
  }
}

void Echo(const char* bytes, std::uint32_t count) { ConsoleInputOps.Echo(bytes, count); }

// The rest of a UTF-8 character arrives with its first byte, as one burst;
// it is taken from what is there already, never waited for.
bool TakeQueuedContinuation(std::uint8_t& byte) {
  TranslatePendingEvents();
  if (KeyQueue.Count == 0 || !Utf8Continuation(KeyQueue.Keys[0].Character)) return false;
  byte = KeyQueue.Keys[0].Character;
  for (std::uint32_t i = 1; i < KeyQueue.Count; ++i) KeyQueue.Keys[i - 1] = KeyQueue.Keys[i];
  --KeyQueue.Count;
  return true;
}

// The bytes of the last character of the line: a whole UTF-8 character, or one byte.
std::uint32_t LastCharacterLength(const std::uint8_t* line, std::uint32_t count) {
  std::uint32_t length = 1;
  while (length < count && length < 4 && Utf8Continuation(line[count - length])) ++length;
  if (length > 1 && static_cast<std::uint32_t>(Utf8Length(line[count - length])) == length) return length;
  return 1;
}

// Takes the last character off the screen: one BS-blank-BS triple for a
// byte; a UTF-8 character's cells are blanked together.
void RubOut(std::uint32_t length) {
  static const char Rubout[3] = {8, 32, 8};
  if (length == 1) return Echo(Rubout, 3);
  char bytes[12];
  for (std::uint32_t i = 0; i < length; ++i) {
    bytes[i] = 8;
    bytes[length + i] = 32;
    bytes[2 * length + i] = 8;
  }
  Echo(bytes, 3 * length);
}

}  // namespace

void SetUpKeyboardTranslation() {
  if (TranslationReady) return;
  TranslationReady = true;
  if (ConsoleInputOps.Input == INVALID_HANDLE_VALUE) ConsoleInputOps.Input = GetStdHandle(STD_INPUT_HANDLE);
  Translation = {};
  KeyQueue.Count = 0;
  KeyQueue.Owed = false;
}

std::uint8_t NextKey() {
  if (KeyQueue.Owed) {
    KeyQueue.Owed = false;
    return KeyQueue.OwedByte;
  }
  SetUpKeyboardTranslation();
  for (;;) {
    TranslatePendingEvents();
    if (KeyQueue.Count > 0 || InputLost) break;
    if (ConsoleInputOps.WaitForSingleObject(ConsoleInputOps.Input, INFINITE) == WAIT_FAILED) InputLost = true;
  }
  // A lost console still has to end the line: it ends as the input does.
  if (KeyQueue.Count == 0) return 26;

  Key key = KeyQueue.Keys[0];
  for (std::uint32_t i = 1; i < KeyQueue.Count; ++i) KeyQueue.Keys[i - 1] = KeyQueue.Keys[i];
  --KeyQueue.Count;
  if (key.Character == 0 || key.Character == 224) {
    KeyQueue.Owed = true;
    KeyQueue.OwedByte = key.ScanCode;
    return 0;
  }
  return key.Character;
}

void DiscardInput() {
  SetUpKeyboardTranslation();
  KeyQueue.Owed = false;
  KeyQueue.Count = 0;
  ConsoleInputOps.FlushConsoleInputBuffer(ConsoleInputOps.Input);
}

std::uint32_t ConsoleReadLine(TextStream& stream) {
  SetUpKeyboardTranslation();
  std::uint8_t* line = stream.Buffer;
  std::uint32_t count = 0;
  stream.Next = 0;
  stream.Filled = 0;
  // Not a console, or one that has gone: the end of the input, at once and
  // for good, rather than a wait for keys that never come.
  if (!BeginLine()) return 0;

  // In UTF-8 a character of several bytes is one key: stored, counted
  // against the limit and rubbed out with all its bytes.
  bool utf8 = ConsoleInputOps.GetConsoleCP != nullptr && ConsoleInputOps.GetConsoleCP() == CP_UTF8;
  std::uint8_t c;
  for (;;) {
    DiscardInput();
    c = NextKey();
    if (utf8 && c == 0 && KeyQueue.Owed && KeyQueue.OwedByte == 0) {
      // A byte 224 that no key gave: the first of a character, not a grey key.
      KeyQueue.Owed = false;
      c = 224;
    }
    if (InputLost) {
      // What was typed is handed over; the next line is the end.
      RestoreLineMode();
      stream.Filled = count;
      return 0;
    }
    if (c == 8) {
      if (count > 0) {
        std::uint32_t length = utf8 ? LastCharacterLength(line, count) : 1;
        RubOut(length);
        count -= length;
      }
    } else if (c == 27) {
      while (count > 0) {
        std::uint32_t length = utf8 ? LastCharacterLength(line, count) : 1;
        RubOut(length);
        count -= length;
      }
    } else if (c >= 32) {
      std::uint8_t character[4] = {c};
      std::uint32_t length = 1;
      std::uint32_t wanted = utf8 ? static_cast<std::uint32_t>(Utf8Length(c)) : 1;
      while (length < wanted && TakeQueuedContinuation(character[length])) ++length;
      if (count + length <= stream.Capacity - 2u) {
        for (std::uint32_t i = 0; i < length; ++i) line[count++] = character[i];
        Echo(reinterpret_cast<const char*>(character), length);
      }
    }
    if (c == 13 || (EndOfInput != 0 && c == 26)) break;
  }

  line[count++] = c;
  if (c == 13) {
    line[count++] = 10;
    Echo(LineEnd, sizeof LineEnd);
  }
  RestoreLineMode();
  stream.Filled = count;
  return 0;
}
