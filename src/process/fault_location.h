// Where in the sources a code address lies, from the table built with the
// program.
#pragma once

#include <cstdint>
#include <string_view>

struct FaultLocation {
  std::string_view ScrambledName;  // each character combined with Mask
  std::uint8_t Mask;
  std::uint16_t Line;
};

// False when the address falls within no recorded source line.
bool FindFaultLocation(std::uintptr_t address, FaultLocation& location);

// The space reserved in every program for its line table (tools/location_table.py
// writes it and describes its form).
constexpr std::uint32_t LocationTableSize = 128 * 1024;
extern "C" const unsigned char LocationTableImage[LocationTableSize];
