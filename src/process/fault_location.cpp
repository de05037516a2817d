#include "process/fault_location.h"

#include <cstring>

namespace {

constexpr std::uint32_t HeaderSize = 20;
constexpr std::uint16_t NoFile = 0xFFFF;

std::uint32_t Read32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t Read16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

}  // namespace

// Rows are sorted by address; each covers the code up to the next one. An
// address ahead of the first row or in a gap row belongs to none of ours.
bool FindFaultLocation(std::uintptr_t address, FaultLocation& location) {
  const unsigned char* table = LocationTableImage;
  if (std::memcmp(table, "CFGLOC01", 8) != 0) return false;
  std::uint8_t mask = table[8];
  std::uint32_t fileCount = Read32(table + 12);
  std::uint32_t rowCount = Read32(table + 16);
  if (rowCount == 0 || address > 0xFFFFFFFFu) return false;

  std::uint32_t at = HeaderSize;
  for (std::uint32_t i = 0; i < fileCount && at < LocationTableSize; ++i) at += 1u + table[at];
  at = (at + 3) & ~3u;
  if (at + rowCount * 8 > LocationTableSize) return false;
  const unsigned char* rows = table + at;

  auto target = static_cast<std::uint32_t>(address);
  std::uint32_t low = 0, high = rowCount;  // the last row <= target lies in [low, high)
  if (Read32(rows) > target) return false;
  while (high - low > 1) {
    std::uint32_t middle = low + (high - low) / 2;
    if (Read32(rows + middle * 8) <= target) low = middle;
    else high = middle;
  }
  std::uint16_t file = Read16(rows + low * 8 + 4);
  if (file == NoFile || file >= fileCount || low + 1 == rowCount) return false;

  std::uint32_t name = HeaderSize;
  for (std::uint16_t i = 0; i < file; ++i) name += 1u + table[name];
  location.ScrambledName = {reinterpret_cast<const char*>(table + name + 1), table[name]};
  location.Mask = mask;
  location.Line = Read16(rows + low * 8 + 6);
  return true;
}
