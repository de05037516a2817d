# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix threading
# flavour), tests run under wine:
#
#   cmake -S . -B build-win32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
#
# Executables are linked fully static, so they need only the DLLs every
# Windows ships (KERNEL32, msvcrt and the like).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_TRIPLE i686-w64-mingw32)

# The posix flavour, as GCC 12's win32 one lacks std::mutex and
# std::condition_variable (googletest uses them). Named explicitly because
# the unsuffixed names follow update-alternatives, which prefers win32.
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# One wine prefix per build tree, made on first use by wine-run. The
# variable is handed on to try_compile projects so a try_run there reuses
# it rather than making a prefix of its own.
if(NOT DEFINED WINE_RUN_PREFIX)
    set(WINE_RUN_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINE_RUN_PREFIX)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run;--prefix=${WINE_RUN_PREFIX}")
