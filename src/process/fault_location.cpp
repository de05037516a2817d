#include "process/fault_location.h"

#include <cstring>

#include "platform/win32.h"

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

#if defined(_WIN32)
// The table holds the addresses of the image as it was linked, at
// CFGLIFT_IMAGE_BASE. Where the loader put it elsewhere (address
// randomisation, a rebased file), an address inside the image is taken back
// by the distance between the two bases; one outside it is none of ours.
bool LinkedAddress(std::uintptr_t& address) {
  const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  if (image == nullptr) return false;
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  auto base = reinterpret_cast<std::uintptr_t>(image);
  if (address < base || address - base >= headers->OptionalHeader.SizeOfImage) return false;
  address = address - base + CFGLIFT_IMAGE_BASE;
  return true;
}
#else
// Linked position-dependent: the addresses are the table's.
bool LinkedAddress(std::uintptr_t&) { return true; }
#endif

}  // namespace

// Rows are sorted by address; each covers the code up to the next one. An
// address ahead of the first row or in a gap row belongs to none of ours.
bool FindFaultLocation(std::uintptr_t address, FaultLocation& location) {
  if (!LinkedAddress(address)) return false;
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
