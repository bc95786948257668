# A company edition for the tests: -DTARNWICK_EDITION=<this file>.
# Its pack is zipped from the folder "pack" beside this file when the build is configured.
set(TARNWICK_COMPANY_ID "testfirma")
set(TARNWICK_COMPANY_SERVER "https://127.0.0.1:9/")

set(_test_pack_dir "${CMAKE_BINARY_DIR}/test-company-pack")
file(MAKE_DIRECTORY "${_test_pack_dir}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${_test_pack_dir}/theme.zip" --format=zip theme.json logo.png
  WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/pack"
  RESULT_VARIABLE _test_pack_rc)
if(NOT _test_pack_rc EQUAL 0)
  message(FATAL_ERROR "could not zip the test company pack")
endif()
set(TARNWICK_COMPANY_PACK "${_test_pack_dir}/theme.zip")
