# The portable program (tools/portable.sh): the libraries it links as archives, named one
# by one (a blanket preference for archives would take glibc's libm.a too). Included
# before the libraries are looked up; libzip, {fmt}, expat and SDL2 come as archives
# from the prefix that tools/portable.sh builds, libsystemd stays shared.
set(OPENSSL_USE_STATIC_LIBS TRUE)
# libstdc++ and libgcc inside too: systems with an older libstdc++ than the build's.
add_link_options(-static-libstdc++ -static-libgcc)
set(Boost_USE_STATIC_LIBS ON)
# pkg-config's answers for these, as FindPkgConfig caches them.
find_library(pkgcfg_lib_UTF8PROC_utf8proc libutf8proc.a REQUIRED)
# fontconfig is not on every minimal system; its archive reads the same /etc/fonts.
find_library(pkgcfg_lib_FONTCONFIG_fontconfig libfontconfig.a REQUIRED)
find_library(pkgcfg_lib_FONTCONFIG_freetype libfreetype.a REQUIRED)
find_library(pkgcfg_lib_SHAPING_freetype libfreetype.a REQUIRED)
find_library(pkgcfg_lib_SHAPING_harfbuzz libharfbuzz.a REQUIRED)
# What the archives need from the system, at the end of every link line, as archives too:
# expat for fontconfig, libpng and brotli for FreeType, zlib for libzip and FreeType.
set(_tarnwick_archives)
foreach(_lib expat png16 brotlidec brotlicommon z)
  find_library(TARNWICK_LIB_${_lib}_A lib${_lib}.a REQUIRED)
  list(APPEND _tarnwick_archives "${TARNWICK_LIB_${_lib}_A}")
endforeach()
list(JOIN _tarnwick_archives " " _tarnwick_archives)
set(CMAKE_CXX_STANDARD_LIBRARIES "${_tarnwick_archives} -ldl -lpthread -lrt -lm")
