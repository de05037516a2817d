#include "textio/file_identity.h"

#include "process/thread_data.h"

namespace {

bool SameIdentity(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  if (!GetFileInformationByHandle(a, &first) || !GetFileInformationByHandle(b, &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

bool DesignatesSameFile(const TextStream& open, const TextStream& assigned) {
  if (assigned.Name[0] == '\0') return SameIdentity(open.Handle, GetStdHandle(STD_OUTPUT_HANDLE));
  char* converted = CurrentThreadData().ConvertedName;
  OemToCharA(assigned.Name, converted);
  // No access asked: enough to learn which file the name designates.
  HANDLE other = CreateFileA(converted, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;  // nothing there yet, or nothing we can learn
  bool same = SameIdentity(open.Handle, other);
  CloseHandle(other);
  return same;
}
