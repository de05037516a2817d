// A terminal's bytes into the key events a PC keyboard would have given: the
// printable keys with the scan codes of a US layout, the control bytes as Ctrl
// with a letter, and the escape sequences of cursor and function keys.
#include <cstring>

#include "platform/posix/terminal_keys.h"

namespace {

constexpr std::uint8_t Escape = 27;

enum : WORD {
  ScanEscape = 0x01,
  ScanBackspace = 0x0E,
  ScanTab = 0x0F,
  ScanEnter = 0x1C,
  ScanHome = 0x47,
  ScanUp = 0x48,
  ScanPageUp = 0x49,
  ScanLeft = 0x4B,
  ScanCentre = 0x4C,
  ScanRight = 0x4D,
  ScanEnd = 0x4F,
  ScanDown = 0x50,
  ScanPageDown = 0x51,
  ScanInsert = 0x52,
  ScanDelete = 0x53,
  ScanF1 = 0x3B,
  ScanF6 = 0x40,
  ScanF11 = 0x57,
  ScanF12 = 0x58,
};

// The keys of a US layout, unshifted and shifted, with the scan code of each.
struct Row {
  const char* Plain;
  const char* Shifted;
  WORD FirstScan;
};
const Row Layout[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
    {" ", " ", 0x39},
};

// False for a byte that no key of the layout types.
bool LayoutKey(std::uint8_t c, WORD& scan, bool& shifted) {
  for (const Row& row : Layout) {
    if (const char* at = std::strchr(row.Plain, c); at != nullptr && c != 0) {
      scan = static_cast<WORD>(row.FirstScan + (at - row.Plain));
      shifted = false;
      return true;
    }
    if (const char* at = std::strchr(row.Shifted, c); at != nullptr && c != 0) {
      scan = static_cast<WORD>(row.FirstScan + (at - row.Shifted));
      shifted = true;
      return c != ' ';
    }
  }
  return false;
}

void Press(KEY_EVENT_RECORD& key, std::uint8_t character, WORD scan, DWORD control) {
  key = {};
  key.bKeyDown = TRUE;
  key.wRepeatCount = 1;
  key.wVirtualScanCode = scan;
  key.uChar.AsciiChar = static_cast<CHAR>(character);
  key.dwControlKeyState = control;
}

// One byte that is not the start of a sequence.
void SingleByteKey(std::uint8_t c, KEY_EVENT_RECORD& key) {
  WORD scan = 0;
  bool shifted = false;
  switch (c) {
    case 8:
    case 127:  // terminals differ in what Backspace sends
      return Press(key, 8, ScanBackspace, 0);
    case 9: return Press(key, 9, ScanTab, 0);
    case 13: return Press(key, 13, ScanEnter, 0);
    case 27: return Press(key, 27, ScanEscape, 0);
    case 0: return Press(key, 0, 0x03, LEFT_CTRL_PRESSED);  // Ctrl-2
    case 28: return Press(key, 28, 0x2B, LEFT_CTRL_PRESSED);
    case 29: return Press(key, 29, 0x1B, LEFT_CTRL_PRESSED);
    case 30: return Press(key, 30, 0x07, LEFT_CTRL_PRESSED | SHIFT_PRESSED);
    case 31: return Press(key, 31, 0x0C, LEFT_CTRL_PRESSED | SHIFT_PRESSED);
    default: break;
  }
  if (c < 32) {
    // Ctrl with a letter; LF is Ctrl-J.
    LayoutKey(static_cast<std::uint8_t>('a' + c - 1), scan, shifted);
    return Press(key, c, scan, LEFT_CTRL_PRESSED);
  }
  if (LayoutKey(c, scan, shifted)) return Press(key, c, scan, shifted ? SHIFT_PRESSED : 0);
  // Beyond the layout (bytes of another character set): the character alone.
  Press(key, c, 0, 0);
}

// The shift state that an xterm modifier parameter (1 + bits) stands for.
DWORD ModifierState(unsigned parameter) {
  if (parameter < 2) return 0;
  unsigned bits = parameter - 1;
  DWORD control = 0;
  if (bits & 1) control |= SHIFT_PRESSED;
  if (bits & 2) control |= LEFT_ALT_PRESSED;
  if (bits & 4) control |= LEFT_CTRL_PRESSED;
  return control;
}

// The key of a sequence's final byte (cursor keys, F1 to F4), or 0.
WORD FinalByteScan(std::uint8_t final) {
  switch (final) {
    case 'A': return ScanUp;
    case 'B': return ScanDown;
    case 'C': return ScanRight;
    case 'D': return ScanLeft;
    case 'E': return ScanCentre;
    case 'H': return ScanHome;
    case 'F': return ScanEnd;
    case 'P': return ScanF1;
    case 'Q': return ScanF1 + 1;
    case 'R': return ScanF1 + 2;
    case 'S': return ScanF1 + 3;
    default: return 0;
  }
}

// The key of "CSI number ~", or 0.
WORD TildeScan(unsigned number) {
  switch (number) {
    case 1:
    case 7: return ScanHome;
    case 2: return ScanInsert;
    case 3: return ScanDelete;
    case 4:
    case 8: return ScanEnd;
    case 5: return ScanPageUp;
    case 6: return ScanPageDown;
    case 23: return ScanF11;
    case 24: return ScanF12;
    default: break;
  }
  if (number >= 11 && number <= 15) return static_cast<WORD>(ScanF1 + (number - 11));
  if (number >= 17 && number <= 21) return static_cast<WORD>(ScanF6 + (number - 17));
  return 0;
}

// "ESC [" at bytes[0..1]: parameters, then one final byte.
std::size_t ControlSequence(const std::uint8_t* bytes, std::size_t count, bool complete, KEY_EVENT_RECORD& key) {
  std::size_t at = 2;
  // The Linux console's F1 to F5: "ESC [ [ A" to "ESC [ [ E".
  if (at < count && bytes[at] == '[') {
    if (at + 1 >= count) return complete ? count : 0;
    std::uint8_t final = bytes[at + 1];
    if (final >= 'A' && final <= 'E') Press(key, 0, static_cast<WORD>(ScanF1 + (final - 'A')), 0);
    return at + 2;
  }
  unsigned parameters[2] = {0, 0};
  unsigned index = 0;
  while (at < count && ((bytes[at] >= '0' && bytes[at] <= '9') || bytes[at] == ';')) {
    if (bytes[at] == ';') {
      if (index < 1) ++index;
    } else if (parameters[index] < 1000) {
      parameters[index] = parameters[index] * 10 + (bytes[at] - '0');
    }
    ++at;
  }
  if (at >= count) return complete ? count : 0;  // cut short: nothing to make of it
  std::uint8_t final = bytes[at];
  if (final < 0x40 || final > 0x7E) return at;  // not a sequence after all: drop its start
  DWORD control = ModifierState(parameters[1]);
  WORD scan = final == '~' ? TildeScan(parameters[0]) : FinalByteScan(final);
  if (final == 'Z') {
    control = SHIFT_PRESSED;  // Shift-Tab
    scan = ScanTab;
  }
  // With Alt, a keypad key would start a character code; a terminal's cursor
  // keys are the grey ones, which do not.
  if ((control & LEFT_ALT_PRESSED) && scan >= ScanHome && scan <= ScanDelete) control |= ENHANCED_KEY;
  if (scan != 0) Press(key, 0, scan, control);
  return at + 1;
}

}  // namespace

namespace posix_layer {

std::size_t DecodeTerminalKey(const std::uint8_t* bytes, std::size_t count, bool complete,
                              KEY_EVENT_RECORD& key) {
  key = {};
  if (count == 0) return 0;
  if (bytes[0] != Escape) {
    SingleByteKey(bytes[0], key);
    return 1;
  }
  if (count == 1) {
    if (!complete) return 0;
    SingleByteKey(Escape, key);
    return 1;
  }
  std::uint8_t second = bytes[1];
  if (second == '[' && (count > 2 || !complete)) return ControlSequence(bytes, count, complete, key);
  if (second == 'O' && (count > 2 || !complete)) {
    if (count < 3) return 0;
    WORD scan = FinalByteScan(bytes[2]);
    if (scan != 0) Press(key, 0, scan, 0);
    return 3;
  }
  if (second == Escape) {
    // Two Escs: the first stands alone.
    SingleByteKey(Escape, key);
    return 1;
  }
  // Esc before a key is how a terminal sends that key with Alt.
  SingleByteKey(second, key);
  key.dwControlKeyState |= LEFT_ALT_PRESSED;
  return 2;
}

}  // namespace posix_layer
