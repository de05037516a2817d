/*
 * Child for the launch tests: prints its command line as hex, first the
 * bytes GetCommandLineA returns, then the UTF-16 units of GetCommandLineW,
 * one line each, so a test can compare exact bytes and see where a change
 * happened. Exits with the number in CMDLINE_ECHO_EXIT (default 0).
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    const unsigned char* a = (const unsigned char*)GetCommandLineA();
    for (; *a; ++a)
        printf("%02x", *a);
    printf("\n");

    const WCHAR* w = GetCommandLineW();
    for (; *w; ++w)
        printf("%04x", (unsigned)*w);
    printf("\n");
    fflush(stdout);

    char code[16];
    DWORD n = GetEnvironmentVariableA("CMDLINE_ECHO_EXIT", code, sizeof code);
    return n > 0 && n < sizeof code ? atoi(code) : 0;
}
