// An in-memory device for the stream tests: reading delivers a script of
// blocks of chosen sizes (each with the code its refill returns), writing
// collects every write-out, and every slot call is logged in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "textio/text_stream.h"

struct MemoryDevice {
  struct Block {
    std::uint32_t Size;  // bytes delivered, cut to what is left and to the data area
    std::uint32_t Code;  // what the refill returns
  };

  // Reading.
  std::string Input;
  std::vector<Block> Blocks;           // after the last one: whole data areas
  std::size_t Delivered = 0;
  std::size_t Refills = 0;

  // Writing.
  std::string Output;                  // what write-outs handed over successfully
  std::vector<std::string> WriteOuts;  // every write-out, failed ones included
  std::map<std::size_t, std::uint32_t> FailingWriteOuts;  // write-out index -> code

  bool LineEndWritesOut = false;  // writing: behave as a pipe or console
  std::size_t LineEnds = 0;       // LineEndOp calls, reading or writing
  std::uint32_t OpenCode = 0;
  std::uint32_t CloseCode = 0;
  std::vector<std::string> Log;  // "open r", "open w", "write <bytes>", "close"

  // Binds `stream` to this device, as AssignStream does for a file.
  void Assign(TextStream& stream, std::string_view name = "memory") {
    CountedString counted = ToCounted(name);
    AssignStream(stream, counted);
    stream.OpenOp = Open;
    stream.UserData.Device = this;
  }

  static MemoryDevice& Of(TextStream& stream) {
    return *static_cast<MemoryDevice*>(stream.UserData.Device);
  }

  static std::uint32_t Open(TextStream& stream) {
    MemoryDevice& device = Of(stream);
    bool reading = stream.Mode == StreamReading;
    device.Log.push_back(reading ? "open r" : "open w");
    if (device.OpenCode != 0) return device.OpenCode;
    stream.CloseOp = Close;
    if (reading) {
      stream.TransferOp = Refill;
      stream.LineEndOp = CountLineEnd;
    } else {
      stream.TransferOp = WriteOut;
      stream.LineEndOp = device.LineEndWritesOut ? LineEndWriteOut : nullptr;
    }
    return 0;
  }

  static std::uint32_t Refill(TextStream& stream) {
    MemoryDevice& device = Of(stream);
    Block block{stream.Capacity, 0};
    if (device.Refills < device.Blocks.size()) block = device.Blocks[device.Refills];
    ++device.Refills;
    std::size_t left = device.Input.size() - device.Delivered;
    std::size_t count = block.Size;
    if (count > left) count = left;
    if (count > stream.Capacity) count = stream.Capacity;
    std::memcpy(stream.Buffer, device.Input.data() + device.Delivered, count);
    device.Delivered += count;
    stream.Next = 0;
    stream.Filled = static_cast<std::uint32_t>(count);
    return block.Code;
  }

  static std::uint32_t WriteOut(TextStream& stream) {
    MemoryDevice& device = Of(stream);
    std::string bytes(reinterpret_cast<const char*>(stream.Buffer), stream.Next);
    stream.Next = 0;
    std::size_t index = device.WriteOuts.size();
    device.WriteOuts.push_back(bytes);
    device.Log.push_back("write " + bytes);
    auto failing = device.FailingWriteOuts.find(index);
    if (failing != device.FailingWriteOuts.end()) return failing->second;
    device.Output += bytes;
    return 0;
  }

  static std::uint32_t CountLineEnd(TextStream& stream) {
    ++Of(stream).LineEnds;
    return 0;
  }

  static std::uint32_t LineEndWriteOut(TextStream& stream) {
    ++Of(stream).LineEnds;
    return WriteOut(stream);
  }

  static std::uint32_t Close(TextStream& stream) {
    MemoryDevice& device = Of(stream);
    device.Log.push_back("close");
    return device.CloseCode;
  }
};

// Every test starts with no failure pending on its thread.
inline void ClearPendingIoError() { PendingIoError() = 0; }

// Opens `stream` on `name` through the file device, for reading or writing.
inline void OpenFileStream(TextStream& stream, const std::string& name, bool reading) {
  ClearPendingIoError();
  stream = TextStream{};
  AssignStream(stream, ToCounted(name));
  if (reading) {
    OpenForReading(stream);
  } else {
    CreateForWriting(stream);
  }
}

// Writes one line through a stream bound to standard output and closes it;
// returns the code the line's write-out latched.
inline std::uint32_t LineToStandardOutput() {
  ClearPendingIoError();
  TextStream stream{};
  AssignStream(stream, CountedString{});
  CreateForWriting(stream);
  WriteText(stream, ToCounted("ab"), 0);
  WriteLineEnd(stream);
  std::uint32_t code = PendingIoError();
  CloseStream(stream);
  return code;
}

// A writing stream on `name` has handle type `type`, and writes out at line
// ends exactly when that is not a disk.
inline void ExpectLineEndWriteOutByType(const std::string& name, DWORD type) {
  TextStream stream;
  OpenFileStream(stream, name, false);
  ASSERT_EQ(PendingIoError(), 0u);
  EXPECT_EQ(GetFileType(stream.Handle), type);
  EXPECT_EQ(stream.TransferOp, &FileDeviceWriteOut);
  EXPECT_EQ(stream.LineEndOp, type == FILE_TYPE_DISK ? nullptr : &FileDeviceWriteOut);
  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), 0u);
}
