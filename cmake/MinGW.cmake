# The settings both MinGW-w64 cross builds share; the toolchain file of each
# sets CMAKE_SYSTEM_PROCESSOR and TUNES_MINGW_TRIPLE first. Each .exe runs
# alone (cmake/Flags.cmake has the flags of these bare, window-less programs);
# tools and tests are host-only and stay out of these builds.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TUNES_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TUNES_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${TUNES_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TUNES_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(TUNES_BUILD_TOOLS OFF CACHE BOOL "Build tunetool, tests and benchmarks (host builds)")
