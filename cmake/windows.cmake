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

# DLLs come from System32 only. The loader takes the KnownDLLs (the list in
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11)
# from System32 whatever the search order; every other DLL it would look for first in
# the program's own folder, which may be the save folder. So the program's other system
# DLLs are delay-loaded: the first call loads them through LoadLibrary, after main has
# restricted the search to System32 (restrictDllSearch). GNU ld has no switch for that
# (the load configuration's DependentLoadFlags would need a hand-made directory, and
# Windows reads it only from Windows 10 1607 on); dlltool makes delay-import libraries
# that the program's link takes before the usual import libraries.
set(TARNWICK_DELAYED_DLLS bcrypt crypt32 dwmapi hid iphlpapi mswsock opengl32 secur32 userenv uxtheme version
    winmm)
function(tarnwick_system32_dlls_only target)
  set(dir "${CMAKE_BINARY_DIR}/delayimp")
  if(NOT TARGET tarnwick_delayimp)
    find_program(TARNWICK_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
    find_program(TARNWICK_NM x86_64-w64-mingw32-nm REQUIRED)
    set(outs)
    foreach(dll IN LISTS TARNWICK_DELAYED_DLLS)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${dll}.a
        OUTPUT_VARIABLE implib OUTPUT_STRIP_TRAILING_WHITESPACE)
      add_custom_command(OUTPUT "${dir}/lib${dll}.a"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/delaylib.sh" ${TARNWICK_DLLTOOL} ${TARNWICK_NM} "${implib}"
                "${dll}.dll" "${dir}/lib${dll}.a"
        DEPENDS "${PROJECT_SOURCE_DIR}/cmake/delaylib.sh" "${implib}"
        VERBATIM)
      list(APPEND outs "${dir}/lib${dll}.a")
    endforeach()
    add_custom_target(tarnwick_delayimp DEPENDS ${outs})
  endif()
  add_dependencies(${target} tarnwick_delayimp)
  # Taken whole, before everything else: their functions are then defined, and the usual
  # import libraries (some reach the link by full path, from pkg-config and find_package)
  # are never consulted for them. A DLL nothing calls is never loaded.
  set(libs)
  foreach(dll IN LISTS TARNWICK_DELAYED_DLLS)
    list(APPEND libs "${dir}/lib${dll}.a")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${libs} "LINKER:--no-whole-archive")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libs})
endfunction()
