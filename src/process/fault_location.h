// Where in the sources a code address lies, from the table built with the
// program.
#pragma once

#include <cstdint>
#include <string_view>

// The table keeps the source names combined with a mask byte, so that the
// program's image holds none as plain text and a search of the installed
// files for a source name does not find the program; a name is plain only
// in a fault report.
struct FaultLocation {
  std::string_view ScrambledName;  // each character combined with Mask by exclusive or
  std::uint8_t Mask;
  std::uint16_t Line;
};

// False when the address falls within no recorded source line.
bool FindFaultLocation(std::uintptr_t address, FaultLocation& location);

// The space reserved in every program for its line table (tools/location_table.py
// writes it and describes its form).
constexpr std::uint32_t LocationTableSize = 128 * 1024;
extern "C" const unsigned char LocationTableImage[LocationTableSize];
