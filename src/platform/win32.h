// The one seam between the core and the operating system.
//
// The core speaks the Windows API and nothing else. On Windows this header is
// the toolchain's <windows.h>; everywhere else it declares the few names the
// core uses, and src/platform/posix gives each of them its effect over POSIX.
// Only the names below may be used by the core; a new platform call is added
// here first, with its POSIX effect, so that both builds keep the same source.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// GCC 12 takes the fs-relative read inside the toolchain's NtCurrentTeb
// for a read through a null pointer; the warning points into its header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <windows.h>
#pragma GCC diagnostic pop

// Windows runs every console control handler on a thread of its own.
inline BOOL AddSignalSafeCtrlHandler(PHANDLER_ROUTINE handler) { return SetConsoleCtrlHandler(handler, TRUE); }

#else  // our own declarations

#include <cstddef>
#include <cstdint>

#define WINAPI

typedef int BOOL;
typedef unsigned char BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef LONG* PLONG;
typedef std::uint64_t ULONGLONG;
typedef std::int16_t SHORT;
typedef unsigned int UINT;
typedef char CHAR;
typedef std::uint16_t WCHAR;
typedef WORD* LPWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef void* HMODULE;
typedef std::size_t SIZE_T;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(std::intptr_t)-1)

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BUSY 170u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_NO_DATA 232u
#define ERROR_IO_DEVICE 1117u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define MAX_PATH 260

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct OVERLAPPED;  // never used: every transfer is synchronous
typedef OVERLAPPED* LPOVERLAPPED;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

// Of the classes of GetFileInformationByHandleEx, the one the core asks for.
enum FILE_INFO_BY_HANDLE_CLASS {
  FileIdInfo = 18,
};

struct FILE_ID_128 {
  BYTE Identifier[16];
};

struct FILE_ID_INFO {
  ULONGLONG VolumeSerialNumber;
  FILE_ID_128 FileId;
};

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

// The console screen buffer: cells of one character byte and one colour
// attribute (foreground in the low four bits, background in the high four).
struct COORD {
  SHORT X;
  SHORT Y;
};

struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
};
typedef SMALL_RECT* PSMALL_RECT;

struct CHAR_INFO {
  union {
    WCHAR UnicodeChar;
    CHAR AsciiChar;
  } Char;
  WORD Attributes;
};

struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};
typedef CONSOLE_SCREEN_BUFFER_INFO* PCONSOLE_SCREEN_BUFFER_INFO;

#define MB_OK 0x00000000u

// Files and handles. Over POSIX the sharing mode has one effect: an open for
// writing that does not share writing takes an exclusive lock on a regular
// file (flock), and fails with ERROR_SHARING_VIOLATION while another such
// open holds it. Devices are not locked, as Windows does not keep them.
// CREATE_NEW never opens an existing name, nor follows a link; a new file
// made with a template file gets the template's mode (and its owner and
// group where the process may give them), and no other user can open it
// before it has them.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE object);
DWORD GetFileType(HANDLE file);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
// Over POSIX the device and inode stand for the volume serial number and
// the file's identifier.
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD size);
BOOL SetEndOfFile(HANDLE file);
// Over POSIX fsync.
BOOL FlushFileBuffers(HANDLE file);
// The path of the file an open handle reaches, links resolved. Returns its
// length, or the size it needs (with the NUL) when `size` is too small, or 0.
DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD flags);
BOOL DeleteFileA(LPCSTR name);
// Of the name itself: a symbolic link is FILE_ATTRIBUTE_REPARSE_POINT.
DWORD GetFileAttributesA(LPCSTR name);
// Over POSIX rename, which replaces `to` in one step (only the replacing
// move is there); with
// MOVEFILE_WRITE_THROUGH the folder that holds `to` is flushed after it, so
// that the rename itself is on the disk when the call returns.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
// Never replaces an existing `name`.
BOOL CreateHardLinkA(LPCSTR name, LPCSTR existing, LPSECURITY_ATTRIBUTES security);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
HANDLE GetStdHandle(DWORD which);
DWORD GetLastError();
void SetLastError(DWORD code);

// Process. There is no GetCommandLineA here: POSIX hands the arguments over
// already split, and the argument services use them as they arrive.
DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
DWORD GetCurrentProcessId();
[[noreturn]] void ExitProcess(UINT code);
[[noreturn]] void ExitThread(DWORD code);

// The console. Each fails, writing nothing, when the handle is not a
// terminal; the terminal's screen is the whole screen buffer.
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
BOOL ReadConsoleOutputAttribute(HANDLE console, LPWORD attributes, DWORD length, COORD at, LPDWORD read);
BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin, PSMALL_RECT region);
BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip, COORD destination,
                                const CHAR_INFO* fill);
BOOL SetConsoleCursorPosition(HANDLE console, COORD position);
// Not a Windows call, and declared only here: this layer drives the terminal
// itself and cannot read back what reached it through another handle (the
// records on standard output), so the console is told of those bytes. Fails
// when the handle is no terminal or the console has not been used yet.
BOOL FollowConsoleOutput(HANDLE console, const void* bytes, DWORD count);
BOOL MessageBeep(UINT type);
// The console's input code page: UTF-8 in a UTF-8 locale, else 437.
#define CP_UTF8 65001u
UINT GetConsoleCP();

// Threads and events.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
void Sleep(DWORD milliseconds);

// Console control events (SetConsoleCtrlHandler). Over POSIX they are
// signals: SIGINT is Ctrl-C, SIGQUIT Ctrl-Break, SIGHUP the terminal closing,
// SIGTERM a shutdown. A handler that answers FALSE lets the signal's default
// action end the process.
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
// Adds a handler that may run inside a signal handler: it allocates, locks
// and waits for nothing. While it is the only handler it answers there, and
// no thread waits for the events. (Not a Windows call; on Windows it is
// SetConsoleCtrlHandler.)
BOOL AddSignalSafeCtrlHandler(PHANDLER_ROUTINE handler);

// Frame-based exception handling, the part of it the core uses. Each thread
// has a chain of registrations, newest first, reached through
// NtCurrentTeb()->ExceptionList; a processor fault (a signal over POSIX) is
// offered to the handlers of the chain in turn.
#define NTAPI
#define EXCEPTION_NONCONTINUABLE 0x01u
#define EXCEPTION_UNWINDING 0x02u
#define EXCEPTION_EXIT_UNWIND 0x04u
#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define STATUS_CONTROL_C_EXIT 0xC000013Au

typedef std::uintptr_t ULONG_PTR;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  LPVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
typedef EXCEPTION_RECORD* PEXCEPTION_RECORD;

// The processor state at the fault; only the platform layer looks inside.
struct CONTEXT;
typedef CONTEXT* PCONTEXT;

enum EXCEPTION_DISPOSITION {
  ExceptionContinueExecution = 0,
  ExceptionContinueSearch = 1,
  ExceptionNestedException = 2,
  ExceptionCollidedUnwind = 3,
};

typedef EXCEPTION_DISPOSITION NTAPI EXCEPTION_ROUTINE(EXCEPTION_RECORD* record, LPVOID establisherFrame,
                                                      CONTEXT* context, LPVOID dispatcherContext);
typedef EXCEPTION_ROUTINE* PEXCEPTION_ROUTINE;

struct EXCEPTION_REGISTRATION_RECORD {
  EXCEPTION_REGISTRATION_RECORD* Next;
  PEXCEPTION_ROUTINE Handler;
};

// The end of every chain.
#define EXCEPTION_CHAIN_END ((EXCEPTION_REGISTRATION_RECORD*)(std::intptr_t)-1)

// The start of the thread's own block; the chain's head is its first field.
struct NT_TIB {
  EXCEPTION_REGISTRATION_RECORD* ExceptionList;
  LPVOID StackBase;
  LPVOID StackLimit;
};
struct TEB;
TEB* NtCurrentTeb();

// Offers a software exception to the calling thread's chain, with the
// caller's return address as its address. Over POSIX an exception that no
// handler takes ends the process with its code as the exit status.
void RaiseException(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments);

// Runs the unwind handlers of every registration nested inside
// `targetFrame`, removes them from the chain and continues at `targetIp` in
// the handler that asked, on the faulting thread. Over POSIX the fault's
// signal handler has been left by then, and `targetIp` is ignored: execution
// goes on right after the call, as on 32-bit Windows.
void NTAPI RtlUnwind(LPVOID targetFrame, LPVOID targetIp, PEXCEPTION_RECORD record, LPVOID returnValue);

// --- Console input -----------------------------------------------------------
// Key events as the console delivers them; on POSIX they are made from the
// terminal's bytes (platform/posix/console_input.cpp). Only key events carry
// anything here: every other kind is read and set aside.

#define KEY_EVENT 0x0001u
#define MOUSE_EVENT 0x0002u

// dwControlKeyState
#define RIGHT_ALT_PRESSED 0x0001u
#define LEFT_ALT_PRESSED 0x0002u
#define RIGHT_CTRL_PRESSED 0x0004u
#define LEFT_CTRL_PRESSED 0x0008u
#define SHIFT_PRESSED 0x0010u
#define NUMLOCK_ON 0x0020u
#define SCROLLLOCK_ON 0x0040u
#define CAPSLOCK_ON 0x0080u
#define ENHANCED_KEY 0x0100u

// Console input modes. On POSIX, a mode without ENABLE_LINE_INPUT puts the
// terminal into single-key, no-echo input; a mode with it puts back the
// terminal's own mode as it was found.
#define ENABLE_PROCESSED_INPUT 0x0001u
#define ENABLE_LINE_INPUT 0x0002u
#define ENABLE_ECHO_INPUT 0x0004u

// The virtual keys that stand for a shift or lock key alone, and Esc.
#define VK_ESCAPE 0x1Bu
#define VK_SHIFT 0x10u
#define VK_CONTROL 0x11u
#define VK_MENU 0x12u
#define VK_CAPITAL 0x14u
#define VK_LWIN 0x5Bu
#define VK_RWIN 0x5Cu
#define VK_APPS 0x5Du
#define VK_NUMLOCK 0x90u
#define VK_SCROLL 0x91u

struct KEY_EVENT_RECORD {
  BOOL bKeyDown;
  WORD wRepeatCount;
  WORD wVirtualKeyCode;
  WORD wVirtualScanCode;
  union {
    WORD UnicodeChar;
    CHAR AsciiChar;
  } uChar;
  DWORD dwControlKeyState;
};

struct INPUT_RECORD {
  WORD EventType;
  union {
    KEY_EVENT_RECORD KeyEvent;  // the other kinds are never looked into
  } Event;
};
typedef INPUT_RECORD* PINPUT_RECORD;

BOOL FlushConsoleInputBuffer(HANDLE input);
BOOL GetNumberOfConsoleInputEvents(HANDLE input, LPDWORD count);
BOOL ReadConsoleInputA(HANDLE input, PINPUT_RECORD records, DWORD length, LPDWORD read);
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
BOOL SetConsoleMode(HANDLE console, DWORD mode);
// --- end of console input ----------------------------------------------------

#endif
