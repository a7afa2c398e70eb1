# Cross build of the six programs for 64-bit Windows with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64). The programs are 32-bit Windows programs; this build
# exists so that the Windows device layer can be run under a 64-bit-only Wine
# where the kernel cannot run 32-bit code. Otherwise as the i686 build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TUNES_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TUNES_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TUNES_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${TUNES_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TUNES_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(TUNES_BUILD_TOOLS OFF CACHE BOOL "Build tunetool, tests and benchmarks (host builds)")
