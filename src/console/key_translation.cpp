// Console key events into the (character, scan code) pairs of a PC keyboard.
// The console reports the key's own scan code; what a PC adds is the rule
// per shift state for the keys without a character.
#include "console/console_input.h"

namespace {

// Scan codes of the keys the rules below single out.
enum : std::uint8_t {
  ScanF1 = 0x3B,
  ScanF10 = 0x44,
  ScanF11 = 0x57,
  ScanF12 = 0x58,
  ScanHome = 0x47,
  ScanDelete = 0x53,
  ScanEnter = 0x1C,
  ScanSlash = 0x35,
  ScanDigit1 = 0x02,
  ScanEquals = 0x0D,
  GreyPrefix = 0xE0,
};

bool IsModifier(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
      return true;
    default:
      return false;
  }
}

// The digit of a keypad key, or -1; the keypad is told by its scan codes,
// which do not change with Num Lock.
int KeypadDigit(WORD scanCode, DWORD control) {
  if ((control & ENHANCED_KEY) != 0) return -1;
  switch (scanCode) {
    case 0x52: return 0;
    case 0x4F: return 1;
    case 0x50: return 2;
    case 0x51: return 3;
    case 0x4B: return 4;
    case 0x4C: return 5;
    case 0x4D: return 6;
    case 0x47: return 7;
    case 0x48: return 8;
    case 0x49: return 9;
    default: return -1;
  }
}

std::uint8_t ShiftStateOf(DWORD control) {
  std::uint8_t state = 0;
  if (control & SHIFT_PRESSED) state |= KeyShiftLeft;
  if (control & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) state |= KeyShiftCtrl;
  if (control & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) state |= KeyShiftAlt;
  return state;
}

// F1 to F12 by shift state: plain, Shift, Ctrl, Alt.
std::uint8_t FunctionKeyScan(std::uint8_t scan, std::uint8_t shift) {
  bool f11OrF12 = scan == ScanF11 || scan == ScanF12;
  std::uint8_t index = f11OrF12 ? static_cast<std::uint8_t>(scan - ScanF11)
                                : static_cast<std::uint8_t>(scan - ScanF1);
  if (f11OrF12) {
    if (shift & KeyShiftAlt) return static_cast<std::uint8_t>(0x8B + index);
    if (shift & KeyShiftCtrl) return static_cast<std::uint8_t>(0x89 + index);
    if (shift & KeyShiftLeft) return static_cast<std::uint8_t>(0x87 + index);
    return static_cast<std::uint8_t>(0x85 + index);
  }
  if (shift & KeyShiftAlt) return static_cast<std::uint8_t>(0x68 + index);
  if (shift & KeyShiftCtrl) return static_cast<std::uint8_t>(0x5E + index);
  if (shift & KeyShiftLeft) return static_cast<std::uint8_t>(0x54 + index);
  return scan;
}

// The cursor and editing block (Home to Delete) with Ctrl or Alt.
std::uint8_t EditingKeyScan(std::uint8_t scan, std::uint8_t shift) {
  // Home Up PgUp - Left Centre Right + End Down PgDn Ins Del
  static const std::uint8_t WithCtrl[13] = {0x77, 0x8D, 0x84, 0x8E, 0x73, 0x8F, 0x74,
                                            0x90, 0x75, 0x91, 0x76, 0x92, 0x93};
  if (shift & KeyShiftAlt) return static_cast<std::uint8_t>(scan + 0x50);
  if (shift & KeyShiftCtrl) return WithCtrl[scan - ScanHome];
  return scan;
}

bool IsFunctionKey(std::uint8_t scan) {
  return (scan >= ScanF1 && scan <= ScanF10) || scan == ScanF11 || scan == ScanF12;
}

// One key for a key-down event, or false when it gives none.
bool KeyFor(const KEY_EVENT_RECORD& event, Key& key) {
  auto scan = static_cast<std::uint8_t>(event.wVirtualScanCode);
  auto character = static_cast<std::uint8_t>(event.uChar.AsciiChar);
  DWORD control = event.dwControlKeyState;
  std::uint8_t shift = ShiftStateOf(control);
  bool grey = (control & ENHANCED_KEY) != 0;
  // Right Alt with Ctrl is AltGr: its characters are ordinary ones.
  bool altGr = (control & RIGHT_ALT_PRESSED) && (control & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED));
  bool alt = (shift & KeyShiftAlt) && !altGr;
  key.ShiftState = shift;

  if (IsFunctionKey(scan)) {
    key.Character = 0;
    key.ScanCode = FunctionKeyScan(scan, shift);
    return true;
  }
  if (scan >= ScanHome && scan <= ScanDelete && (character == 0 || alt || grey)) {
    // Grey keys carry 224 where the keypad's own carry 0; with Alt both do.
    key.Character = grey && !alt ? std::uint8_t{GreyPrefix} : std::uint8_t{0};
    key.ScanCode = EditingKeyScan(scan, shift);
    return true;
  }
  if (character != 0 && alt) {
    key.Character = 0;
    bool topRowDigit = scan >= ScanDigit1 && scan <= ScanEquals;
    key.ScanCode = topRowDigit ? static_cast<std::uint8_t>(scan + 0x76) : scan;
    return true;
  }
  // Some consoles leave Esc's character out; a PC never does.
  if (character == 0 && event.wVirtualKeyCode == VK_ESCAPE) character = 27;
  if (character != 0) {
    key.Character = character;
    // Grey Enter and grey slash: the PC marks them with E0 as their scan code.
    key.ScanCode = grey && (scan == ScanEnter || scan == ScanSlash) ? std::uint8_t{GreyPrefix} : scan;
    return true;
  }
  if (scan == 0) return false;
  key.Character = 0;
  key.ScanCode = scan;
  return true;
}

}  // namespace

std::uint32_t TranslateKeyEvent(const KEY_EVENT_RECORD& event, KeyTranslationState& state, Key* keys,
                                std::uint32_t room) {
  if (room == 0) return 0;
  if (!event.bKeyDown) {
    // Alt let go after keypad digits: the character with the typed code.
    if (event.wVirtualKeyCode != VK_MENU || !state.AltDigits) return 0;
    keys[0] = {static_cast<std::uint8_t>(state.AltCode & 0xFF), 0, 0};
    state = {};
    return 1;
  }
  if (IsModifier(event.wVirtualKeyCode)) return 0;

  DWORD control = event.dwControlKeyState;
  bool altOnly = (control & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) &&
                 !(control & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED));
  int digit = KeypadDigit(event.wVirtualScanCode, control);
  if (altOnly && digit >= 0) {
    state.AltCode = state.AltCode * 10 + static_cast<std::uint32_t>(digit);
    state.AltDigits = true;
    return 0;
  }
  // Any other key in between abandons the code.
  state = {};

  Key key;
  if (!KeyFor(event, key)) return 0;
  std::uint32_t count = event.wRepeatCount == 0 ? 1 : event.wRepeatCount;
  if (count > room) count = room;
  for (std::uint32_t i = 0; i < count; ++i) keys[i] = key;
  return count;
}
