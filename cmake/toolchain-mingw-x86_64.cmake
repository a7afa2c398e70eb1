# Cross build of the six programs for 64-bit Windows with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64). The programs are 32-bit Windows programs; this build
# exists so that the Windows device layer can be run under a 64-bit-only Wine
# where the kernel cannot run 32-bit code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TUNES_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
