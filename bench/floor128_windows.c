/* The fair floor of the Windows build: what floor128 does, through the
 * Windows calls the program makes. OLD is read in 128-byte ReadFile calls to
 * its end; the reference output is written in 128-byte WriteFile calls,
 * spread among the reads in proportion. Built with the compiler of the
 * Windows build, run under the same emulation as the program. */
#include <stdio.h>
#include <windows.h>

static HANDLE Open(const char* name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security = {sizeof security, NULL, TRUE};
  return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, disposition,
                     FILE_ATTRIBUTE_NORMAL, NULL);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: floor128_windows OLD REFERENCE NEW\n");
    return 2;
  }
  HANDLE in = Open(argv[1], GENERIC_READ, OPEN_EXISTING);
  HANDLE reference = Open(argv[2], GENERIC_READ, OPEN_EXISTING);
  HANDLE out = Open(argv[3], GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  LARGE_INTEGER old_size, reference_size;
  if (in == INVALID_HANDLE_VALUE || reference == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE ||
      !GetFileSizeEx(in, &old_size) || !GetFileSizeEx(reference, &reference_size)) {
    fprintf(stderr, "open: error %lu\n", GetLastError());
    return 1;
  }
  const DWORD block = 128;
  DWORD total = (DWORD)reference_size.QuadPart;
  char* bytes = VirtualAlloc(NULL, total + 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  DWORD got = 0;
  if (bytes == NULL || !ReadFile(reference, bytes, total, &got, NULL) || got != total) {
    fprintf(stderr, "reference: error %lu\n", GetLastError());
    return 1;
  }
  /* The reads the program makes: one per block and the one that finds the end. */
  unsigned long long reads = (unsigned long long)old_size.QuadPart / block + 1;
  unsigned long long writes = (total + block - 1) / block;
  char data[128];
  unsigned long long done_reads = 0, done_writes = 0;
  do {
    if (!ReadFile(in, data, block, &got, NULL)) {
      fprintf(stderr, "read: error %lu\n", GetLastError());
      return 1;
    }
    ++done_reads;
    /* At the end of OLD, whatever is left of the writes. */
    unsigned long long due = got == 0 || done_reads >= reads ? writes : done_reads * writes / reads;
    for (; done_writes < due; ++done_writes) {
      DWORD at = (DWORD)done_writes * block;
      DWORD count = total - at < block ? total - at : block;
      DWORD written = 0;
      if (!WriteFile(out, bytes + at, count, &written, NULL)) {
        fprintf(stderr, "write: error %lu\n", GetLastError());
        return 1;
      }
    }
  } while (got > 0);
  return !CloseHandle(out);
}
