# The portable program (tools/portable.sh): the libraries it links as archives, named one
# by one (a blanket preference for archives would take glibc's libm.a too). Included
# before the libraries are looked up; libzip, {fmt} and SDL2 come as archives from the
# prefix that tools/portable.sh builds, sdbus-c++ and libsystemd stay shared.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(Boost_USE_STATIC_LIBS ON)
# pkg-config's answers for these, as FindPkgConfig caches them.
find_library(pkgcfg_lib_UTF8PROC_utf8proc libutf8proc.a REQUIRED)
find_library(pkgcfg_lib_IMGUI_stb libstb.a REQUIRED)
# What the archives need from the system, at the end of every link line; zlib (for
# libzip) as an archive too.
find_library(TARNWICK_LIBZ_A libz.a REQUIRED)
set(CMAKE_CXX_STANDARD_LIBRARIES "${TARNWICK_LIBZ_A} -ldl -lpthread -lrt -lm")
