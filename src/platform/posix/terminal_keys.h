// Internal to the POSIX layer: a terminal's key bytes as console key events.
//
// A terminal sends bytes, not key events. What it cannot report at all: a
// shift, Ctrl or Alt key alone, Alt with keypad digits (the terminal sends
// the digits, or nothing), the difference between the grey cursor keys and
// the keypad's, and most keys with Ctrl or Alt beyond what its escape
// sequences carry. Those keys simply never arrive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

namespace posix_layer {

// How long a lone Esc waits for the rest of a key sequence.
constexpr int EscapeTimeoutMs = 50;

// Decodes the first key of `bytes` into a key-down event. Returns the number
// of bytes it took, or 0 when they are only the start of a sequence and more
// may follow; with `complete` set, whatever is there is taken as it stands.
// A sequence that names no key is taken with `key.bKeyDown` FALSE.
std::size_t DecodeTerminalKey(const std::uint8_t* bytes, std::size_t count, bool complete,
                              KEY_EVENT_RECORD& key);

}  // namespace posix_layer
