# Cross-builds flbanner.exe for 64-bit Windows with Debian's MinGW-w64 (the POSIX threads
# flavour, which the C++ standard library's threads need), linked statically so that the .exe
# needs no DLL beside it. The tests run under wine, found in wine's own library folder, through
# a launcher that starts a test program once more when wine ended it before it ran.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(FLBANNER_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine
               NO_DEFAULT_PATH)
  if(NOT FLBANNER_WINE64)
    find_program(FLBANNER_WINE64 NAMES wine64 wine)
  endif()
  if(FLBANNER_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_CURRENT_LIST_DIR}/../tests/support/run_under_wine.sh ${FLBANNER_WINE64})
  endif()
endif()
