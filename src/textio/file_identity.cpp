#include "textio/file_identity.h"

#include <cstring>

namespace {

// Both handles are asked the same way, so that the answers compare. The
// 128-bit identifier comes first: it is what Wine answers for an inherited
// standard handle, where GetFileInformationByHandle fails.
enum class Identity { Same, Different, Unknown };

// Wine gives an inherited handle the volume 0, one it could not name: the
// identifier alone then decides, erring on the side of a refusal.
Identity CompareById(HANDLE a, HANDLE b) {
  FILE_ID_INFO first;
  FILE_ID_INFO second;
  if (!GetFileInformationByHandleEx(a, FileIdInfo, &first, sizeof first) ||
      !GetFileInformationByHandleEx(b, FileIdInfo, &second, sizeof second))
    return Identity::Unknown;
  bool sameVolume = first.VolumeSerialNumber == second.VolumeSerialNumber || first.VolumeSerialNumber == 0 ||
                    second.VolumeSerialNumber == 0;
  bool same = sameVolume &&
              std::memcmp(first.FileId.Identifier, second.FileId.Identifier, sizeof first.FileId.Identifier) == 0;
  return same ? Identity::Same : Identity::Different;
}

Identity CompareByIndex(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  if (!GetFileInformationByHandle(a, &first) || !GetFileInformationByHandle(b, &second)) return Identity::Unknown;
  bool same = first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
              first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
  return same ? Identity::Same : Identity::Different;
}

// One file has one type: a pipe is never the disk file, whatever numbers
// the two identifiers happen to have.
Identity Compare(HANDLE a, HANDLE b) {
  DWORD type = GetFileType(a);
  if (type != GetFileType(b)) return Identity::Different;
  Identity answer = CompareById(a, b);
  if (answer == Identity::Unknown) answer = CompareByIndex(a, b);
  if (answer != Identity::Unknown) return answer;
  // Two pipes or devices that cannot tell are taken for two; two disk files
  // that cannot tell might be one.
  return type == FILE_TYPE_DISK ? Identity::Unknown : Identity::Different;
}

std::uint32_t Refusal(Identity identity, std::uint32_t sameFile) {
  switch (identity) {
    case Identity::Same: return sameFile;
    case Identity::Unknown: return ErrorIdentityUnknown;
    case Identity::Different: return 0;
  }
  return 0;
}

}  // namespace

void RefuseSameFileAs(TextStream& stream, const TextStream& reading) {
  stream.UserData.File.RefusedFileOf = reading.Handle;
}

std::uint32_t SameFileRefusal(const TextStream& stream, HANDLE opened) {
  HANDLE other = stream.UserData.File.RefusedFileOf;
  if (other == nullptr) return 0;
  std::uint32_t code = Refusal(Compare(other, opened), ErrorSameFile);
  // A disk file that is standard input is being read by whoever redirected
  // it, even where the old file's name reaches another standard input (Wine
  // opens /dev/stdin in its server, not in the program).
  if (code == 0 && GetFileType(opened) == FILE_TYPE_DISK)
    code = Refusal(Compare(GetStdHandle(STD_INPUT_HANDLE), opened), ErrorSameAsInput);
  return code;
}
