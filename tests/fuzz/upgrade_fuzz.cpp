// The record loop over the real file device on arbitrary old files, checked
// against a model of the two layouts written apart from the streams.
//
// The first byte picks the mode, the rest is the old file:
//   bit 0  OLD is a FIFO fed in short writes, so that refills come back short
//   bit 1  NEW is a FIFO, so that the stream writes out at every line end
//   bits 2 to 7  seed of the short writes' sizes
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "textio/text_stream.h"
#include "upgrade/upgrade_run.h"

namespace {

[[noreturn]] void Stop(const char* what) {
  std::fprintf(stderr, "upgrade_fuzz: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// ---- The model: the layouts as the reader of a file sees them. ----

struct Expected {
  std::string New;
  std::uint32_t CutCount = 0;
  std::uint32_t FirstCut = 0;
  std::uint64_t CtrlZLine = 0;  // the line the first Ctrl-Z stands in; 0 for none
};

Expected Model(const std::string& file) {
  constexpr std::size_t Kept = 255;
  // The content ends at the first Ctrl-Z.
  bool ctrlZ = file.find('\x1a') != std::string::npos;
  std::string content = file.substr(0, file.find('\x1a'));
  Expected expected;
  std::size_t at = 0;
  std::uint32_t lineNumber = 0;
  auto line = [&] {
    ++lineNumber;
    std::string kept;
    std::size_t counted = 0;
    while (at < content.size() && content[at] != '\n' && counted < Kept) {
      if (content[at] != '\r') kept += content[at];
      ++at;
      ++counted;
    }
    // Past the kept part a CR ends the line as an LF does, and swallows the
    // LF right after it; any other byte there is a cut one.
    bool cut = false;
    bool ended = false;
    while (at < content.size() && !ended) {
      char byte = content[at++];
      ended = byte == '\n' || byte == '\r';
      if (byte == '\r' && at < content.size() && content[at] == '\n') ++at;
      cut = cut || !ended;
    }
    // A line that runs into the Ctrl-Z holds it.
    if (ctrlZ && !ended && expected.CtrlZLine == 0) expected.CtrlZLine = lineNumber;
    if (cut && expected.CutCount++ == 0) expected.FirstCut = lineNumber;
    return kept + "\r\n";
  };
  do {
    expected.New += line();
    expected.New += line();
    expected.New += "23\r\n";
  } while (at < content.size());
  // Right after the last line end, it begins a line of its own.
  if (ctrlZ && expected.CtrlZLine == 0) expected.CtrlZLine = lineNumber + 1;
  return expected;
}

// ---- The run over the file device. ----

// The scratch folder of this process, removed when the fuzzer exits.
char ScratchFolder[] = "/tmp/cfglift-fuzz-XXXXXX";

void RemoveScratch() {
  std::string folder = ScratchFolder;
  unlink((folder + "/old.cfg").c_str());
  unlink((folder + "/new.cfg").c_str());
  rmdir(ScratchFolder);
}

std::string Folder() {
  static const bool made = [] {
    if (mkdtemp(ScratchFolder) == nullptr) Stop("mkdtemp");
    std::atexit(RemoveScratch);
    return true;
  }();
  (void)made;
  return ScratchFolder;
}

// False when the reader has gone (a Ctrl-Z ends the reading early).
bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count != 0) {
    ssize_t put = write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EPIPE) return false;
    if (put <= 0) Stop("write");
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// The pipe is empty, or its reader has gone.
bool Drained(int fd) {
  pollfd state{fd, 0, 0};
  if (poll(&state, 1, 0) < 0) Stop("poll");
  if ((state.revents & POLLERR) != 0) return true;
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
}

std::string ReadAll(int fd) {
  std::string all;
  char block[4096];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Stop("read");
    if (got == 0) return all;
    all.append(block, static_cast<std::size_t>(got));
  }
}

// Feeds `content` into the FIFO in pieces of 1 to 128 bytes, each written at
// once and read on its own: the next piece waits until the pipe is empty.
void Feed(const std::string& path, const std::string& content, std::uint32_t seed) {
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) Stop("open the old FIFO");
  std::size_t at = 0;
  while (at < content.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t piece = 1 + (seed >> 16) % 128;
    if (piece > content.size() - at) piece = content.size() - at;
    if (!WriteAll(fd, content.data() + at, piece)) break;
    at += piece;
    while (!Drained(fd)) sched_yield();
  }
  close(fd);
}

CountedString Name(const std::string& path) {
  CountedString name;
  name.Length = static_cast<std::uint8_t>(path.size());
  std::memcpy(name.Chars, path.data(), path.size());
  return name;
}

void MakeFifo(const std::string& path) {
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0) Stop("mkfifo");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t mode = data[0];
  bool shortReads = (mode & 1) != 0;
  bool newIsPipe = (mode & 2) != 0;
  std::string old(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string oldPath = Folder() + "/old.cfg";
  std::string newPath = Folder() + "/new.cfg";

  std::thread feeder;
  if (shortReads) {
    MakeFifo(oldPath);
    feeder = std::thread(Feed, oldPath, old, static_cast<std::uint32_t>(mode >> 2));
  } else {
    unlink(oldPath.c_str());
    int fd = open(oldPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Stop("create the old file");
    if (!WriteAll(fd, old.data(), old.size())) Stop("write the old file");
    close(fd);
  }
  // A FIFO left by the last run would stay one through the create.
  if (newIsPipe) {
    MakeFifo(newPath);
  } else {
    unlink(newPath.c_str());
  }

  static TextStream from;
  static TextStream to;
  PendingIoError() = 0;
  AssignStream(from, Name(oldPath));
  AssignStream(to, Name(newPath));
  OpenForReading(from);
  if (PendingIoError() != 0) Stop("open the old file");
  // The FIFO's reading end first, without waiting for a writer: it must be
  // open before the stream's end closes, or it would wait for another.
  int drained = -1;
  if (newIsPipe) {
    drained = open(newPath.c_str(), O_RDONLY | O_NONBLOCK);
    if (drained < 0 || fcntl(drained, F_SETFL, 0) != 0) Stop("open the new FIFO");
  }
  CreateForWriting(to);
  if (PendingIoError() != 0) Stop("create the new file");
  std::string written;
  std::thread drain;
  if (newIsPipe) {
    drain = std::thread([&] {
      written = ReadAll(drained);
      close(drained);
    });
  }

  LineCount count;
  const CutLines& cut = count.Cut;
  Failure failure;
  UpgradeRecords(from, to, count, failure);
  if (failure.Step != FailedStep::None) {
    std::fprintf(stderr, "the run failed with code %u\n", failure.Code);
    std::abort();
  }
  CloseStream(from);
  CloseStream(to);
  if (PendingIoError() != 0) Stop("close");
  if (feeder.joinable()) feeder.join();
  if (drain.joinable()) {
    drain.join();
  } else {
    int fd = open(newPath.c_str(), O_RDONLY);
    if (fd < 0) Stop("open the new file");
    written = ReadAll(fd);
    close(fd);
  }

  Expected expected = Model(old);
  if (written != expected.New) {
    std::fprintf(stderr, "NEW differs from the model: %zu bytes written, %zu expected\n",
                 written.size(), expected.New.size());
    std::abort();
  }
  if (cut.Count != expected.CutCount || (cut.Count != 0 && cut.FirstLine != expected.FirstCut)) {
    std::fprintf(stderr, "cut lines: %llu (first %llu), model %u (first %u)\n",
                 static_cast<unsigned long long>(cut.Count), static_cast<unsigned long long>(cut.FirstLine),
                 expected.CutCount, expected.FirstCut);
    std::abort();
  }
  if (count.CtrlZLine != expected.CtrlZLine) {
    std::fprintf(stderr, "Ctrl-Z in line %llu, model %llu\n", static_cast<unsigned long long>(count.CtrlZLine),
                 static_cast<unsigned long long>(expected.CtrlZLine));
    std::abort();
  }
  return 0;
}
