#pragma once

#include <cstdint>

// The address right after the call that entered the calling function; the
// function must not be inlined for it to mean that.
#define ReturnAddress() reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))
