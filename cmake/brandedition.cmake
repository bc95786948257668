# A brand library per edition, with its built-in files (see embed.cmake).

set(TARNWICK_BRAND_DIR "${PROJECT_SOURCE_DIR}/src/brand" CACHE INTERNAL "")
set(TARNWICK_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "")

# tarnwick_brand_edition(TARGET name [BUILDINFO_DIR dir] FILES name=path ...)
# A brand library for one edition: the shared objects, edition.cpp compiled against the
# buildinfo header in BUILDINFO_DIR (default: the program's own), and the built-in files.
function(tarnwick_brand_edition)
  cmake_parse_arguments(E "" "TARGET;BUILDINFO_DIR" "FILES" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_files.cpp")
  set(list "${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_files.list")
  # The list is rewritten only when it changes, so the files are built in again only then.
  string(REPLACE ";" "\n" lines "${E_FILES}")
  file(WRITE "${list}.new" "${lines}\n")
  configure_file("${list}.new" "${list}" COPYONLY)
  set(deps "${list}")
  foreach(entry IN LISTS E_FILES)
    string(FIND "${entry}" "=" eq)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 path)
    list(APPEND deps "${path}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${out}" "-DLIST=${list}" -P "${TARNWICK_CMAKE_DIR}/embed.cmake"
    DEPENDS ${deps} "${TARNWICK_CMAKE_DIR}/embed.cmake"
    COMMENT "Building in the files of ${E_TARGET}"
    VERBATIM)
  # Linking the object library directly puts its objects into this library.
  add_library(${E_TARGET} STATIC
    "${TARNWICK_BRAND_DIR}/edition.cpp"
    "${out}")
  target_link_libraries(${E_TARGET} PUBLIC tarnwick_brand_objects)
  if(E_BUILDINFO_DIR)
    target_include_directories(${E_TARGET} BEFORE PRIVATE "${E_BUILDINFO_DIR}")
  endif()
endfunction()
