# The Windows program, cross-built with cmake/mingw-w64.cmake: everything linked
# statically (the exe imports only system DLLs), Boost header-only.
if(NOT TARNWICK_WIN_DEPS OR NOT EXISTS "${TARNWICK_WIN_DEPS}/boost-include/boost")
  message(FATAL_ERROR "the Windows libraries are missing: run tools/windows-deps.sh (make windows does)")
endif()

enable_language(RC)

# Windows 10 API; no min/max macros from <windows.h> over std::min and std::max.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)
add_link_options(-static)
# Libraries found by name (pkg-config's -lz, say) are the static archives, never the
# import libraries of DLLs (libz.dll.a) that Windows would then look for.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# A folder holding only a link to Boost, so /usr/include never joins the search path.
include_directories(SYSTEM "${TARNWICK_WIN_DEPS}/boost-include")
add_library(tarnwick_boost STATIC "${CMAKE_CURRENT_LIST_DIR}/boost_header_only.cpp")
target_link_libraries(tarnwick_boost PUBLIC ws2_32 mswsock)
add_library(Boost::json ALIAS tarnwick_boost)
add_library(Boost::url ALIAS tarnwick_boost)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${TARNWICK_WIN_DEPS}")

# The program file: a windowed program (no console) with icon, manifest and version
# resources.
function(tarnwick_windows_program target)
  string(REGEX MATCHALL "[0-9]+" parts "${TARNWICK_VERSION}")
  list(APPEND parts 0 0 0 0)
  list(SUBLIST parts 0 4 parts)
  list(JOIN parts "," TARNWICK_RC_VERSION_COMMAS)
  list(JOIN parts "." TARNWICK_RC_VERSION_DOTS)
  set(dir "${PROJECT_SOURCE_DIR}/packaging/windows")
  set(TARNWICK_RC_MANIFEST "${CMAKE_BINARY_DIR}/tarnwick.manifest")
  set(TARNWICK_RC_ICON "${TARNWICK_ICO}")
  configure_file("${dir}/tarnwick.manifest.in" "${TARNWICK_RC_MANIFEST}" @ONLY)
  configure_file("${dir}/tarnwick.rc.in" "${CMAKE_BINARY_DIR}/tarnwick.rc" @ONLY)
  set_source_files_properties("${CMAKE_BINARY_DIR}/tarnwick.rc" PROPERTIES
    OBJECT_DEPENDS "${TARNWICK_ICO};${TARNWICK_RC_MANIFEST}")
  target_sources(${target} PRIVATE "${CMAKE_BINARY_DIR}/tarnwick.rc")
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
