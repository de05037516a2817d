// Upgrading files in their place. At every moment a file is either its old
// bytes or its whole new bytes: the new bytes are written to a new file of
// their own in the file's folder, flushed to the disk, and only then renamed
// over the file, and the rename is flushed in its turn.
#include "upgrade/in_place_run.h"

#include <atomic>
#include <cstring>

#include "process/interrupts.h"
#include "process/process.h"
#include "textio/text_stream.h"
#include "upgrade/messages.h"
#include "upgrade/upgrade_run.h"

namespace {

// A new file's name: the file's own, then this, the process number and a
// count, so that two runs never pick one name.
constexpr std::string_view NewFileMark = ".new-";
constexpr std::string_view BackupMark = ".bak";

// Windows renames over no file that is open, however it is shared: there the
// file is let go just before its replacement, which the check of its identity
// then covers. Linux keeps it locked until it is replaced.
#if defined(_WIN32)
constexpr bool ReplacesOpenFiles = false;
#else
constexpr bool ReplacesOpenFiles = true;
#endif

bool Backup = false;
std::uint32_t Files = 0;
std::uint32_t Failed = 0;

// The file being upgraded, as it was when it was opened: the new file is
// made in its image, and it must be the same file still when it is replaced.
BY_HANDLE_FILE_INFORMATION OldFileInfo;

// The new file's name while it may lie on the disk, for the interrupt that
// ends the run: it is removed before the process dies, so that no half file
// stays behind. The handler runs on another thread, while the run goes on
// until the process ends: once it has taken the name, or found none, the run
// touches no file any more.
enum : int { NoNewFile, Creating, NewFileMade, Removing, Ending };
std::atomic<int> NewFileState{NoNewFile};
char NewFileName[StreamNameSize];

BOOL WINAPI RemoveNewFileOnInterrupt(DWORD event) {
  // An interrupt that the console ignores ends nothing.
  if (InterruptHandler(event)) return TRUE;
  for (;;) {
    int state = NewFileState.load();
    // A create under way ends within the call: its outcome decides.
    if (state == Creating) continue;
    if (state == NewFileMade && NewFileState.compare_exchange_strong(state, Removing)) {
      DeleteFileA(NewFileName);
      return FALSE;
    }
    if (state == NoNewFile && NewFileState.compare_exchange_strong(state, Ending)) return FALSE;
    if (state == Removing || state == Ending) return FALSE;
  }
}

// Otherwise the interrupt has the files now: the run waits for the end of
// the process.
void Expect(int from, int to) {
  if (!NewFileState.compare_exchange_strong(from, to)) WaitForTheEnd();
}

// Both files of an upgrade are shared with readers only, so that no other
// writer slips in between the read and the rename (on Linux, no writer that
// locks as this run locks its files), and with deletion, so that the old one
// can be replaced and the new one removed. They are the file device's, but
// for how they are opened.
std::uint32_t OpenForUpgrade(TextStream& stream, DWORD disposition, HANDLE model, StreamSlot transfer) {
  HANDLE handle = CreateFileA(stream.Name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, model);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  stream.Handle = handle;
  stream.TransferOp = transfer;
  stream.LineEndOp = nullptr;
  stream.CloseOp = FileDeviceClose;
  stream.UserData.File.WriteFailure = 0;
  return 0;
}

std::uint32_t HeldFileOpen(TextStream& stream) {
  return OpenForUpgrade(stream, OPEN_EXISTING, nullptr, FileDeviceRefill);
}

// Never an existing name, never through a link, in the image of the old file.
std::uint32_t NewFileOpen(TextStream& stream) {
  return OpenForUpgrade(stream, CREATE_NEW, OldConfig.Handle, FileDeviceWriteOut);
}

InPlaceOutcome Outcome(InPlaceStep step, std::uint32_t code = 0, const char* backup = nullptr) {
  InPlaceOutcome outcome;
  outcome.Step = step;
  outcome.Code = code;
  outcome.Backup = backup;
  return outcome;
}

// Appends `text` to the NUL-terminated `name` of `room` bytes; false when it
// does not fit.
bool Append(char* name, std::size_t room, std::string_view text) {
  std::size_t length = std::strlen(name);
  if (length + text.size() >= room) return false;
  std::memcpy(name + length, text.data(), text.size());
  name[length + text.size()] = '\0';
  return true;
}

bool AppendNumber(char* name, std::size_t room, std::uint32_t value) {
  char digits[20];
  std::uint32_t count = FormatDigits(value, digits);
  return Append(name, room, {digits, count});
}

// The name of the file the held handle reads: the new file is made beside it
// and renamed over it, so that a link stays a link and leads to the new file.
// A name that is no link is kept as it was given.
std::uint32_t FileBehind(HANDLE held, const CountedString& name, char (&target)[StreamNameSize]) {
  std::memcpy(target, name.Chars, name.Length);
  target[name.Length] = '\0';
  DWORD attributes = GetFileAttributesA(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  char path[StreamNameSize];
  DWORD length = GetFinalPathNameByHandleA(held, path, sizeof path, 0);
  if (length == 0) return GetLastError();
  if (length >= sizeof path) return ERROR_FILENAME_EXCED_RANGE;
  const char* start = path;
  // Windows answers with the long-path prefix; a drive path is plainer without.
  if (std::strncmp(path, "\\\\?\\", 4) == 0 && path[5] == ':') start += 4;
  std::strcpy(target, start);
  return 0;
}

bool SameFileAsRead(const BY_HANDLE_FILE_INFORMATION& now) {
  const BY_HANDLE_FILE_INFORMATION& then = OldFileInfo;
  return now.dwVolumeSerialNumber == then.dwVolumeSerialNumber && now.nFileIndexHigh == then.nFileIndexHigh &&
         now.nFileIndexLow == then.nFileIndexLow && now.nFileSizeHigh == then.nFileSizeHigh &&
         now.nFileSizeLow == then.nFileSizeLow &&
         now.ftLastWriteTime.dwLowDateTime == then.ftLastWriteTime.dwLowDateTime &&
         now.ftLastWriteTime.dwHighDateTime == then.ftLastWriteTime.dwHighDateTime;
}

// Just before the rename: is the name still the file that was read, with the
// size and the time of its last write that it had then?
bool Unchanged(const char* target) {
  HANDLE again = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (again == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION now;
  bool same = GetFileInformationByHandle(again, &now) && SameFileAsRead(now);
  CloseHandle(again);
  return same;
}

// Makes the new file beside `target`, under the first free name.
std::uint32_t CreateNewFile(const char* target) {
  std::uint32_t code = 0;
  for (std::uint32_t attempt = 0; attempt < 100; ++attempt) {
    AssignStream(NewConfig, CountedString{});
    NewConfig.OpenOp = NewFileOpen;
    std::strcpy(NewConfig.Name, target);
    if (!Append(NewConfig.Name, sizeof NewConfig.Name, NewFileMark) ||
        !AppendNumber(NewConfig.Name, sizeof NewConfig.Name, GetCurrentProcessId()) ||
        !Append(NewConfig.Name, sizeof NewConfig.Name, "-") ||
        !AppendNumber(NewConfig.Name, sizeof NewConfig.Name, attempt))
      return ERROR_FILENAME_EXCED_RANGE;
    std::strcpy(NewFileName, NewConfig.Name);
    Expect(NoNewFile, Creating);
    ClearLatch();
    CreateForWriting(NewConfig);
    code = TakeLatch();
    NewFileState.store(code == 0 ? NewFileMade : NoNewFile);
    if (code == 0) return 0;
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return code;
  }
  return code;
}

void RemoveNewFile() {
  if (NewConfig.Mode == StreamWriting) CloseStream(NewConfig);
  ClearLatch();
  // Removed before the interrupt is told: it may remove it again, never miss it.
  DeleteFileA(NewConfig.Name);
  Expect(NewFileMade, NoNewFile);
}

// What the conversion of the file warns of, told after the line of its outcome.
struct Warnings {
  CutLines Cut;
  TextAfterEnd After;
};

// The upgrade of the file open in OldConfig, from its check to its rename.
InPlaceOutcome UpgradeHeldFile(const CountedString& name, char (&backup)[StreamNameSize], Warnings& warnings) {
  if (!GetFileInformationByHandle(OldConfig.Handle, &OldFileInfo)) return Outcome(InPlaceStep::Open, GetLastError());
  if (GetFileType(OldConfig.Handle) != FILE_TYPE_DISK ||
      (OldFileInfo.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return Outcome(InPlaceStep::NotRegular, 0);
  if (OldFileInfo.nNumberOfLinks > 1) return Outcome(InPlaceStep::OtherLinks, 0);

  bool converted = false;
  if (std::uint32_t code = CheckNotConverted(converted); code != 0) return Outcome(InPlaceStep::Read, code);
  if (converted) return Outcome(InPlaceStep::AlreadyConverted, 0);

  char target[StreamNameSize];
  if (std::uint32_t code = FileBehind(OldConfig.Handle, name, target); code != 0) {
    return Outcome(InPlaceStep::Open, code);
  }
  if (Backup) {
    std::strcpy(backup, target);
    if (!Append(backup, sizeof backup, BackupMark)) {
      return Outcome(InPlaceStep::Backup, ERROR_FILENAME_EXCED_RANGE, backup);
    }
  }
  if (std::uint32_t code = CreateNewFile(target); code != 0) return Outcome(InPlaceStep::CreateNew, code);

  LineCount count;
  Failure failure;
  UpgradeRecords(OldConfig, NewConfig, count, failure);
  ClearLatch();
  if (failure.Step == FailedStep::ReadOld) {
    RemoveNewFile();
    return Outcome(InPlaceStep::Read, failure.Code);
  }
  TextAfterEnd after;
  if (failure.Step == FailedStep::None) {
    after = TextAfterRecords(count);
    WriteOutStream(NewConfig);
    failure.Code = TakeLatch();
  }
  if (failure.Code != 0) {
    RemoveNewFile();
    return Outcome(InPlaceStep::WriteNew, failure.Code);
  }
  if (!FlushFileBuffers(NewConfig.Handle)) {
    std::uint32_t code = GetLastError();
    RemoveNewFile();
    return Outcome(InPlaceStep::FlushNew, code);
  }
  CloseStream(NewConfig);
  if (std::uint32_t code = PendingIoError(); code != 0) {
    RemoveNewFile();
    return Outcome(InPlaceStep::WriteNew, code);
  }

  if (!ReplacesOpenFiles) {
    CloseStream(OldConfig);
    ClearLatch();
  }
  if (!Unchanged(target)) {
    RemoveNewFile();
    return Outcome(InPlaceStep::Changed, 0);
  }
  // A second name for the old bytes before they lose their first: at no
  // moment is neither there. An existing backup is never replaced.
  if (Backup && !CreateHardLinkA(backup, target, nullptr)) {
    std::uint32_t code = GetLastError();
    RemoveNewFile();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Outcome(InPlaceStep::BackupExists, 0, backup);
    return Outcome(InPlaceStep::Backup, code, backup);
  }
  InPlaceOutcome done = Outcome(InPlaceStep::Upgraded, 0, Backup ? backup : nullptr);
  if (!MoveFileExA(NewConfig.Name, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::uint32_t code = GetLastError();
    // Where the rename was done and only the flush of the folder after it
    // failed, the file holds its new bytes, though perhaps not yet on the disk.
    if (Unchanged(target)) {
      RemoveNewFile();
      if (Backup) DeleteFileA(backup);
      return Outcome(InPlaceStep::Replace, code);
    }
    done = Outcome(InPlaceStep::FolderNotFlushed, code, done.Backup);
  }
  Expect(NewFileMade, NoNewFile);
  warnings = {count.Cut, after};
  return done;
}

void UpgradeInPlace(const CountedString& name, std::uint32_t fullLength) {
  ++Files;
  InPlaceOutcome outcome;
  char backup[StreamNameSize] = "";
  Warnings warnings;
  if (fullLength > CountedStringCapacity) {
    outcome = Outcome(InPlaceStep::NameTooLong, 0);
  } else {
    ClearLatch();
    AssignStream(OldConfig, name);
    OldConfig.OpenOp = HeldFileOpen;
    OpenForReading(OldConfig);
    std::uint32_t code = TakeLatch();
    if (code != 0) {
      outcome = Outcome(InPlaceStep::Open, code);
    } else {
      outcome = UpgradeHeldFile(name, backup, warnings);
      if (OldConfig.Mode == StreamReading) CloseStream(OldConfig);
      ClearLatch();
    }
  }
  if (outcome.Step != InPlaceStep::Upgraded && outcome.Step != InPlaceStep::AlreadyConverted) ++Failed;
  ShowInPlaceOutcome(name, outcome);
  ShowWarnings(&name, warnings.Cut, warnings.After);
  ClearLatch();
}

}  // namespace

void InPlaceRun(bool backup) {
  ShowBanner();
  ClearLatch();
  Backup = backup;
  SetConsoleCtrlHandler(RemoveNewFileOnInterrupt, TRUE);
  ForEachFileArgument(UpgradeInPlace);
  ShowInPlaceEnd(Files, Failed);
  Terminate(Failed == 0 ? 0 : 1);
}
