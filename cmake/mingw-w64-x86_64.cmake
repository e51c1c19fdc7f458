# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix thread model,
# which gives the C++ standard library its threads and mutexes).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTSP_WIN_DEPS=<prefix> ...
#
# TSP_WIN_DEPS is the prefix that scripts/windows-deps.sh fills with the libraries
# Debian has no mingw package for (libjpeg, libpng).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TSP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TSP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TSP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TSP_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TSP_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TSP_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TSP_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TSP_MINGW_TRIPLE})
if(TSP_WIN_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${TSP_WIN_DEPS})
endif()
# Programs (juceaide, ninja) are the build machine's; libraries and headers the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Tests and tools run under Wine.
find_program(TSP_WINE64 wine64 PATHS /usr/lib/wine)
if(TSP_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TSP_WINE64})
endif()
