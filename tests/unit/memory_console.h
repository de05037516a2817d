// An in-memory console screen buffer behind the console device's platform
// table, which records every call the device makes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "console/console_ops.h"

class MemoryConsole {
 public:
  // Installs itself into ConsoleCalls; the events and the thread start stay
  // the platform's. The destructor puts the platform's table back.
  MemoryConsole(int columns, int rows);
  ~MemoryConsole();
  MemoryConsole(const MemoryConsole&) = delete;
  MemoryConsole& operator=(const MemoryConsole&) = delete;

  static HANDLE Output() { return reinterpret_cast<HANDLE>(std::uintptr_t{0x5C0}); }
  static HANDLE Input() { return reinterpret_cast<HANDLE>(std::uintptr_t{0x5C4}); }
  // The same screen buffer under another handle, as a name for it opens.
  static HANDLE OtherOutput() { return reinterpret_cast<HANDLE>(std::uintptr_t{0x5C8}); }

  // Screen-buffer information asked for, on any handle, and on none of ours.
  std::atomic<int> InfoCalls{0};
  std::atomic<int> RefusedInfoCalls{0};

  // Screen rows as bytes, and cell colours.
  std::string Row(int row);
  std::uint8_t Colour(int column, int row);
  void Put(int column, int row, const std::string& text, std::uint8_t colour);
  void Paint(std::uint8_t colour);  // every cell

  COORD Cursor();  // the visible cursor
  void MoveCursor(int column, int row);  // as text written by others would

  // Cursor moves made by any other thread than the one that made the
  // console take this long, after counting in MovesStarted.
  void SlowForeignCursorMoves(std::chrono::milliseconds delay) { ForeignDelay.store(delay.count()); }
  std::atomic<int> ForeignMovesStarted{0};

  // Makes the console one that follows the bytes written to it by others,
  // as a terminal that the platform drives does (by default it is asked
  // where its cursor is, as a console is); Followed() returns those bytes.
  void FollowOutputs();
  std::string Followed();
  // The same, and the bytes followed also land in the cells at the visible
  // cursor and move it, as a teletype's would (CR, LF, wrap at the width).
  void FollowOutputsAsATerminal();

  // Makes the rows take only their first `cells` cells, as a terminal does
  // whose characters take several cells each: a write says in the region it
  // gives back where it stopped, and one that reaches that cell fills the row.
  void EndRowsAt(int cells) { RowEnd = cells; }

  // Calls in order: "beep", "write N", "scroll", "cursor X,Y", "follow N"; a
  // call with arguments that a console refuses is followed by "bad ... arguments".
  std::vector<std::string> Calls();
  int Count(const std::string& prefix);

 private:
  friend struct MemoryConsoleCalls;
  struct Cell {
    std::uint8_t Character = ' ';
    std::uint8_t Colour = 7;
  };
  Cell& At(int column, int row) { return Cells[static_cast<std::size_t>(row * Columns + column)]; }
  bool Inside(int column, int row) const { return column >= 0 && row >= 0 && column < Columns && row < Rows; }

  std::mutex Lock;
  std::thread::id Owner = std::this_thread::get_id();
  std::atomic<std::chrono::milliseconds::rep> ForeignDelay{0};  // set while the cursor thread runs
  int Columns;
  int Rows;
  std::vector<Cell> Cells;
  COORD Visible{0, 0};
  std::vector<std::string> Log;
  std::string FollowedBytes;
  bool FollowedBytesMoveTheCursor = false;
  int RowEnd = 0;  // 0: the whole row
};
