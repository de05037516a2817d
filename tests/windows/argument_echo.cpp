// Child of the argument tests: prints what the argument services make of
// the command line it was started with, one line each, in hex so that the
// parent sees every byte: the count, then arguments 0 to 3.
#include <cstdio>
#include <string>

#include "process/process.h"

int main() {
  std::string out = std::to_string(ArgumentCount()) + "\n";
  for (std::int32_t index = 0; index <= 3; ++index) {
    CountedString argument = ArgumentAt(index);
    for (char c : argument.View()) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      out += hex;
    }
    out += "\n";
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  return 0;
}
