# Cross build of the 64-bit Windows plug-in (Quelmar.dll), quelmar-host.exe and the portable
# tests with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix). The -posix compilers carry
# std::thread and std::mutex; the win32 threading variant has neither.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQUELMAR_NATIVE_TOOLS=$PWD/build
#
# The data generators of tools/ must run on the build machine: QUELMAR_NATIVE_TOOLS names a
# native build folder in which they are built (scripts/run-windows.sh does all of it).
# Test programs run through wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUELMAR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUELMAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELMAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELMAR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUELMAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUELMAR_WINE NAMES wine wine64)
if(QUELMAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELMAR_WINE})
endif()

# Optimised as the Linux build is (-O2): GCC 12's -O3 warns falsely about std::string copies.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
