// The runs over many files: each upgraded in its place, or only looked at.
#pragma once

#include <cstdint>

#include "textio/counted_string.h"

// Upgrades every file named by the arguments in its place, one after the
// other: the new bytes go to a new file in the file's folder, which replaces
// the file only once it is whole and on the disk. With `backup` the old bytes
// stay as FILE.bak. Exit code 0 when every file was upgraded or needed
// nothing, 1 otherwise. Never returns.
[[noreturn]] void InPlaceRun(bool backup);

// Tells, on standard output, each named file's layout, records and the
// warnings an upgrade would give, and touches nothing. Exit code 0 when all
// are in the 1.20 layout, 1 when one would be upgraded, 2 when one cannot be
// read. Never returns.
[[noreturn]] void CheckRun();

// Calls `each` with every file the arguments name, in their order. On
// Windows, where the command line passes `*` and `?` on as they are, an
// argument with them stands for the files of its folder that match, in name
// order (itself when none does). `fullLength` is the name's length before
// any cut at 255 characters.
void ForEachFileArgument(void (*each)(const CountedString& name, std::uint32_t fullLength));
