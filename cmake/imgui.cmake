# Dear ImGui with 32-bit characters (code points above U+FFFF, emoji): Debian's
# libimgui.a has 16-bit ones, so Linux builds compile Debian's own source of the
# same version (tools/imgui-source.sh unpacks it); the Windows prefix holds a build of
# that source made the same way (tools/windows-deps.sh). Gives the target tarnwick_imgui.
if(WIN32)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  add_library(tarnwick_imgui INTERFACE)
  target_link_libraries(tarnwick_imgui INTERFACE PkgConfig::IMGUI)  # its imconfig.h sets the width
  return()
endif()
set(TARNWICK_IMGUI_SOURCE "${PROJECT_SOURCE_DIR}/build-src/imgui" CACHE PATH "Debian's Dear ImGui source (tools/imgui-source.sh)")
if(NOT EXISTS "${TARNWICK_IMGUI_SOURCE}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui's source is missing in ${TARNWICK_IMGUI_SOURCE}: run tools/imgui-source.sh")
endif()
set(_s "${TARNWICK_IMGUI_SOURCE}")
add_library(tarnwick_imgui STATIC
  ${_s}/imgui.cpp ${_s}/imgui_draw.cpp ${_s}/imgui_tables.cpp ${_s}/imgui_widgets.cpp
  ${_s}/backends/imgui_impl_sdl.cpp ${_s}/backends/imgui_impl_opengl3.cpp ${_s}/misc/cpp/imgui_stdlib.cpp)
# Not our code: its warnings are not ours to fix.
target_compile_options(tarnwick_imgui PRIVATE -w)
target_compile_definitions(tarnwick_imgui PUBLIC IMGUI_USE_WCHAR32)
target_include_directories(tarnwick_imgui SYSTEM PUBLIC ${_s} ${_s}/misc/cpp)
target_link_libraries(tarnwick_imgui PUBLIC PkgConfig::SDL2 ${CMAKE_DL_LIBS})
