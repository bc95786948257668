# Cross-builds the Windows program with mingw-w64 on Debian. The posix thread model is
# needed: the win32 one lacks std::thread and std::mutex, which Asio uses.
# TARNWICK_WIN_DEPS is the prefix that tools/windows-deps.sh fills (default build-win/deps).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

if(NOT TARNWICK_WIN_DEPS)
  if(DEFINED ENV{TARNWICK_WIN_DEPS})
    set(TARNWICK_WIN_DEPS "$ENV{TARNWICK_WIN_DEPS}")
  else()
    set(TARNWICK_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-win/deps")
  endif()
endif()
get_filename_component(TARNWICK_WIN_DEPS "${TARNWICK_WIN_DEPS}" ABSOLUTE)
# try_compile projects read this file again and need the same prefix.
set(ENV{TARNWICK_WIN_DEPS} "${TARNWICK_WIN_DEPS}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WIN_DEPS)

# Libraries and headers only from mingw's own root and the dependency prefix: a Linux
# header under /usr/include would shadow mingw's.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} "${TARNWICK_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${TARNWICK_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run through Wine (ctest, gtest_discover_tests).
find_program(TARNWICK_WINE wine)
if(TARNWICK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNWICK_WINE}")
endif()
