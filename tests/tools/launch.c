/*
 * Starts a program with a command line given byte for byte, for tests that
 * need exact control over what the child's GetCommandLine returns: quoting
 * by a shell, by wine or by a C runtime's argv would get in the way.
 *
 *   launch APPLICATION CMDLINE-FILE
 *
 * APPLICATION is passed to CreateProcessA as lpApplicationName; "-" passes
 * NULL, so the command line's first token names the program. Every byte of
 * CMDLINE-FILE, a trailing newline included, becomes lpCommandLine. The
 * child gets our standard handles, so its output goes where ours goes, and
 * we exit with its exit code.
 *
 * Our own failures exit with 125 (bad usage or unreadable file) or 126 (the
 * child could not be started), after a message on stderr.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

enum { EXIT_USAGE = 125, EXIT_CANNOT_START = 126 };

static char* read_all(const char* path, DWORD* size)
{
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return NULL;
    LARGE_INTEGER len;
    char* buf = NULL;
    /* CreateProcess takes at most 32767 characters anyway */
    if (GetFileSizeEx(f, &len) && len.QuadPart < 65536) {
        DWORD n = (DWORD)len.QuadPart;
        DWORD got = 0;
        buf = HeapAlloc(GetProcessHeap(), 0, n + 1);
        if (buf && (!ReadFile(f, buf, n, &got, NULL) || got != n)) {
            HeapFree(GetProcessHeap(), 0, buf);
            buf = NULL;
        }
        if (buf) {
            buf[n] = '\0';
            *size = n;
        }
    }
    CloseHandle(f);
    return buf;
}

/* Handles we were started with need not be inheritable. */
static HANDLE inheritable(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    if (h != NULL && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: launch APPLICATION|- CMDLINE-FILE\n");
        return EXIT_USAGE;
    }
    const char* app = strcmp(argv[1], "-") == 0 ? NULL : argv[1];

    DWORD size = 0;
    char* cmdline = read_all(argv[2], &size);
    if (!cmdline) {
        fprintf(stderr, "launch: cannot read %s (error %lu)\n", argv[2], GetLastError());
        return EXIT_USAGE;
    }
    if (strlen(cmdline) != size) {
        fprintf(stderr, "launch: %s holds a NUL byte, which no command line can\n", argv[2]);
        return EXIT_USAGE;
    }

    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable(STD_ERROR_HANDLE);

    PROCESS_INFORMATION pi;
    if (!CreateProcessA(app, cmdline, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "launch: CreateProcess failed (error %lu)\n", GetLastError());
        return EXIT_CANNOT_START;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = EXIT_CANNOT_START;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    ExitProcess(code);
}
