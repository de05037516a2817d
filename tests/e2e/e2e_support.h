// What the end-to-end cases share: the bytes of the 1.20 layout, files in a
// folder of the case's own, and the program run in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace e2e {

namespace fs = std::filesystem;

inline const std::string CrLf = "\r\n";

// The 1.20 layout of records whose lines come through whole.
inline std::string Records(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    text += lines[i] + CrLf;
    text += (i + 1 < lines.size() ? lines[i + 1] : "") + CrLf;
    text += "23" + CrLf;
  }
  return text;
}

// A line of `length` bytes that tells where in it a byte was lost.
inline std::string Line(std::size_t length, char seed = 'a') {
  std::string line;
  for (std::size_t i = 0; i < length; ++i) line += static_cast<char>(seed + i % 26);
  return line;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + CrLf;
  return text;
}

inline void PutFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << path;
}

inline std::optional<std::string> FileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Every case works in a folder of its own, removed with what is in it.
class Run : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(ProgramUnderTest().empty()) << "set CFGLIFT_EXE to the program under test";
    std::string pattern = (fs::temp_directory_path() / "cfglift-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Open to every user: some cases run the program without privileges.
    fs::permissions(folder_, fs::perms::all);
  }
  void TearDown() override {
    for (const fs::path& mounted : mounts_) ::umount2(mounted.c_str(), MNT_DETACH);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  fs::path In(const std::string& name) const { return folder_ / name; }

  // A file system of `bytes` (whole pages) on the folder `name`, gone with
  // the case; the case is skipped where none may be mounted.
  void MountSmallDisk(const std::string& name, const std::string& bytes) {
    fs::create_directory(In(name));
    std::string options = "size=" + bytes + ",mode=0777";
    if (::mount("tmpfs", In(name).c_str(), "tmpfs", 0, options.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a small file system for the new file here (that takes root): "
                   << std::strerror(errno);
    mounts_.push_back(In(name));
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 protected:
  ChildOutcome Start(ChildSetup setup) {
    setup.Folder = folder_.string();
    return RunProgram(setup);
  }

  fs::path folder_;
  std::vector<fs::path> mounts_;
};

}  // namespace e2e
