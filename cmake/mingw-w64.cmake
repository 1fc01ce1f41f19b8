# Toolchain for 64-bit Windows with Debian's mingw-w64 (the -posix compilers, whose libstdc++ has
# std::thread), against the static libraries that scripts/windows-deps builds:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DZEL_WINDOWS_PREFIX=<the folder scripts/windows-deps prints>
#
# Everything is linked statically, so the executables need no DLL beside them. Programs built
# here run under wine: tests and test discovery go through CMAKE_CROSSCOMPILING_EMULATOR.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZEL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${ZEL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")

# The prefix comes from the command line or the environment; try_compile projects get it
# passed on through CMAKE_TRY_COMPILE_PLATFORM_VARIABLES.
if(NOT ZEL_WINDOWS_PREFIX AND DEFINED ENV{ZEL_WINDOWS_PREFIX})
  set(ZEL_WINDOWS_PREFIX "$ENV{ZEL_WINDOWS_PREFIX}")
endif()
if(NOT ZEL_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set ZEL_WINDOWS_PREFIX to the library prefix that scripts/windows-deps prints")
endif()
set(ZEL_WINDOWS_PREFIX "${ZEL_WINDOWS_PREFIX}" CACHE PATH "Static Windows libraries (scripts/windows-deps)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_WINDOWS_PREFIX)

# Headers, libraries and CMake packages come from the prefix and the mingw-w64 sysroot (zlib from
# libz-mingw-w64-dev lives there); programs run during the build are the build machine's.
set(CMAKE_FIND_ROOT_PATH "${ZEL_WINDOWS_PREFIX}" /usr/${ZEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix alone and answers for static linking (Libs.private included).
set(PKG_CONFIG_EXECUTABLE "${ZEL_WINDOWS_PREFIX}/bin/${ZEL_MINGW_TRIPLE}-pkg-config" CACHE FILEPATH
    "pkg-config restricted to the Windows prefix")

# No libgcc, libstdc++ or winpthread DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# The Windows platform file puts .dll.a import libraries first; it is read after this file, so
# the order is fixed in a rules override, which CMake reads after the platform files.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake")

# Built programs run under wine (Debian's wine64 has no "wine" on PATH). Left alone when the
# caller sets it, e.g. empty for library builds that must not start wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZEL_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(ZEL_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ZEL_WINE64}" CACHE FILEPATH "Runs Windows programs here")
  endif()
endif()
