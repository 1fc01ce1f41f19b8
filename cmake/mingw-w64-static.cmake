# Read through CMAKE_USER_MAKE_RULES_OVERRIDE by cmake/mingw-w64.cmake, after CMake's Windows
# platform files: static archives win over DLL import libraries, so find_library and the
# pkg-config targets pick libfoo.a even when libfoo.dll.a sits beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib .dll.a)
