# The portable program (tools/portable.sh): static archives wherever a library is searched
# for, shared libraries only where no archive exists (libsystemd). Included before the
# libraries are looked up.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .so)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(Boost_USE_STATIC_LIBS ON)
# What the static archives need from the system, at the end of every link line; zlib (for
# libzip) as an archive too.
find_library(TARNWICK_LIBZ_A libz.a REQUIRED)
set(CMAKE_CXX_STANDARD_LIBRARIES "${TARNWICK_LIBZ_A} -ldl -lpthread -lrt -lm")
