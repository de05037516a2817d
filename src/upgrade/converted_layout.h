#pragma once

#include <cstddef>
#include <cstdint>

// True when `bytes`, the start of a file (the whole file when `whole`), read
// as the 1.20 layout: its first lines, up to nine, each end with CR LF, are at
// most 255 bytes long and hold no Ctrl-Z, and every third of them is exactly
// "23"; there are at least three, and a file that ends among them ends right
// after a "23" line.
bool LooksConverted(const std::uint8_t* bytes, std::size_t count, bool whole);
// True when no bytes that may follow `bytes` can change what LooksConverted
// says of them: a line has broken the layout, or nine lines have kept to it.
// A reader of a console or a pipe then need not wait for more.
bool LayoutDecided(const std::uint8_t* bytes, std::size_t count);
