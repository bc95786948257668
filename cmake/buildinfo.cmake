# Build settings: fixed when the program is built, never stored in the settings file.
# They reach the code through the generated header "base/buildinfo.h".
#
# The ordinary edition is the default. A company edition is one option away:
#   -DTARNWICK_EDITION=/path/to/edition.cmake
# where that file sets TARNWICK_COMPANY_ID, TARNWICK_COMPANY_SERVER and TARNWICK_COMPANY_PACK
# (and may set any other TARNWICK_* build setting); see tools/company-edition.example.cmake.
# The single settings can also be given one by one with -D.

# The version is written once, in project() of the top CMakeLists.txt.
set(TARNWICK_VERSION "${PROJECT_VERSION}" CACHE STRING "Program version, compared with the release list and sent in announcements")
set(TARNWICK_COMMIT "" CACHE STRING "Build commit (source revision); empty: taken from git at configure time when available")
set(TARNWICK_COMPANY_ID "" CACHE STRING "Company identifier; empty in the ordinary edition")
set(TARNWICK_COMPANY_SERVER "" CACHE STRING "Company server address ending in a slash; empty in the ordinary edition")
set(TARNWICK_COMPANY_PACK "" CACHE FILEPATH "Theme pack built into the program as company/theme.zip; empty: none")
set(TARNWICK_RELEASE_LIST_URL "https://tarnwick.example/download/latest.json" CACHE STRING
    "Default release list address (used unless the company edition is active)")
set(TARNWICK_MANIFEST_KEY_FILE "${PROJECT_SOURCE_DIR}/src/brand/manifest_key.pem" CACHE FILEPATH
    "PEM public key (ECDSA P-256) that verifies the release list")
set(TARNWICK_EDITION "" CACHE FILEPATH "CMake file that sets the build settings of a company edition")
option(TARNWICK_PACKAGED "Build for a distribution package: the package manager updates the program, so it never checks for or installs updates itself" OFF)

# Escapes a value for a C++ string literal; refuses line breaks and NUL-free oddities.
function(_tarnwick_cxx_string out value what)
  if(value MATCHES "[\r\n]")
    message(FATAL_ERROR "${what} must be one line")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The source revision of the tree, or "" when git or the repository is not there.
function(tarnwick_git_commit out)
  set(commit "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE head RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      set(commit "${head}")
      # Configure again when HEAD or its branch moves, so the commit stays current.
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --symbolic-full-name HEAD
                      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                      OUTPUT_VARIABLE branch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      foreach(name HEAD ${branch})
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path "${name}"
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE refpath ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(refpath AND EXISTS "${refpath}")
          set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${refpath}")
        endif()
      endforeach()
    endif()
  endif()
  set(${out} "${commit}" PARENT_SCOPE)
endfunction()

# Writes a buildinfo header with the given settings.
#   tarnwick_write_buildinfo(OUTPUT file VERSION v COMMIT c COMPANY_ID id COMPANY_SERVER url
#                            RELEASE_LIST_URL url MANIFEST_KEY_FILE pem [PACKAGED])
function(tarnwick_write_buildinfo)
  cmake_parse_arguments(B "PACKAGED" "OUTPUT;VERSION;COMMIT;COMPANY_ID;COMPANY_SERVER;RELEASE_LIST_URL;MANIFEST_KEY_FILE" "" ${ARGN})
  if(NOT EXISTS "${B_MANIFEST_KEY_FILE}")
    message(FATAL_ERROR "manifest key file not found: ${B_MANIFEST_KEY_FILE}")
  endif()
  file(READ "${B_MANIFEST_KEY_FILE}" key)
  if(NOT key MATCHES "-----BEGIN PUBLIC KEY-----" OR NOT key MATCHES "-----END PUBLIC KEY-----")
    message(FATAL_ERROR "${B_MANIFEST_KEY_FILE} holds no PEM public key")
  endif()
  string(STRIP "${key}" key)
  string(REPLACE "\r" "" key "${key}")
  string(REPLACE "\n" "\\n" key "${key}")
  set(TARNWICK_BI_MANIFEST_KEY "\"${key}\\n\"")
  if(B_PACKAGED)
    set(TARNWICK_BI_PACKAGED true)
  else()
    set(TARNWICK_BI_PACKAGED false)
  endif()
  _tarnwick_cxx_string(TARNWICK_BI_VERSION "${B_VERSION}" "TARNWICK_VERSION")
  _tarnwick_cxx_string(TARNWICK_BI_COMMIT "${B_COMMIT}" "TARNWICK_COMMIT")
  _tarnwick_cxx_string(TARNWICK_BI_COMPANY_ID "${B_COMPANY_ID}" "TARNWICK_COMPANY_ID")
  _tarnwick_cxx_string(TARNWICK_BI_COMPANY_SERVER "${B_COMPANY_SERVER}" "TARNWICK_COMPANY_SERVER")
  _tarnwick_cxx_string(TARNWICK_BI_RELEASE_LIST_URL "${B_RELEASE_LIST_URL}" "TARNWICK_RELEASE_LIST_URL")
  configure_file("${PROJECT_SOURCE_DIR}/src/base/buildinfo.h.in" "${B_OUTPUT}" @ONLY)
endfunction()

# The program's own settings: the edition file first, then git for an unset commit.
if(TARNWICK_EDITION)
  get_filename_component(_edition "${TARNWICK_EDITION}" ABSOLUTE)
  if(NOT EXISTS "${_edition}")
    message(FATAL_ERROR "TARNWICK_EDITION: ${_edition} not found")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_edition}")
  get_filename_component(_edition_dir "${_edition}" DIRECTORY)
  include("${_edition}")
  # Relative paths in the edition file are relative to its folder.
  foreach(_v TARNWICK_COMPANY_PACK TARNWICK_MANIFEST_KEY_FILE)
    if(${_v} AND NOT IS_ABSOLUTE "${${_v}}")
      set(${_v} "${_edition_dir}/${${_v}}")
    endif()
  endforeach()
endif()

set(_commit "${TARNWICK_COMMIT}")
if(_commit STREQUAL "")
  tarnwick_git_commit(_commit)
endif()

if(TARNWICK_PACKAGED)
  set(_packaged PACKAGED)
else()
  set(_packaged "")
endif()
tarnwick_write_buildinfo(
  OUTPUT "${CMAKE_BINARY_DIR}/generated/base/buildinfo.h" ${_packaged}
  VERSION "${TARNWICK_VERSION}"
  COMMIT "${_commit}"
  COMPANY_ID "${TARNWICK_COMPANY_ID}"
  COMPANY_SERVER "${TARNWICK_COMPANY_SERVER}"
  RELEASE_LIST_URL "${TARNWICK_RELEASE_LIST_URL}"
  MANIFEST_KEY_FILE "${TARNWICK_MANIFEST_KEY_FILE}")

# The company pack is built in by src/brand; hand it over beyond this folder's scope.
if(TARNWICK_COMPANY_PACK)
  get_filename_component(_pack "${TARNWICK_COMPANY_PACK}" ABSOLUTE)
  if(NOT EXISTS "${_pack}")
    message(FATAL_ERROR "TARNWICK_COMPANY_PACK: ${_pack} not found")
  endif()
  set_property(GLOBAL PROPERTY TARNWICK_COMPANY_PACK_PATH "${_pack}")
else()
  set_property(GLOBAL PROPERTY TARNWICK_COMPANY_PACK_PATH "")
endif()

if(TARNWICK_COMPANY_ID AND TARNWICK_COMPANY_SERVER MATCHES "^https://")
  message(STATUS "Tarnwick ${TARNWICK_VERSION}: company edition \"${TARNWICK_COMPANY_ID}\" (${TARNWICK_COMPANY_SERVER})")
else()
  message(STATUS "Tarnwick ${TARNWICK_VERSION}: ordinary edition")
endif()
if(TARNWICK_PACKAGED)
  message(STATUS "Tarnwick ${TARNWICK_VERSION}: packaged build, no self-update")
endif()
