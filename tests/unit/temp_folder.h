// A fresh folder per test under the system's temporary folder, removed with
// everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#if defined(_WIN32)
#include "platform/win32.h"
#endif

class TempFolder {
 public:
  TempFolder() {
#if defined(_WIN32)
    // No mkdtemp: the first free name of this process's series.
    static unsigned series = 0;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("cfglift-unit-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++series));
      std::error_code failed;
      if (std::filesystem::create_directory(path_, failed)) break;
      if (failed) std::abort();
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "cfglift-unit-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
#endif
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  static std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Write(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
};
