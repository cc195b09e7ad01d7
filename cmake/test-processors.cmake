# The test presets run as many tests at once as this machine has processors. A preset can name
# only a fixed number of jobs, so they allow far more, and CTest's resource allocation holds
# them to the processors: configuring writes a resource file with one slot per
# processor (those this process may run on, as nproc counts them), and every test takes one.
# Without that file (ctest -j N in the build directory) the slots are not counted.

set(VORN_TEST_PROCESSORS 0)
execute_process(COMMAND nproc OUTPUT_VARIABLE VORN_TEST_PROCESSORS
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE nproc_status)
if(NOT nproc_status EQUAL 0 OR NOT VORN_TEST_PROCESSORS MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT VORN_TEST_PROCESSORS QUERY NUMBER_OF_LOGICAL_CORES)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/test-processors.json
     "{\"version\": {\"major\": 1, \"minor\": 0},\n"
     " \"local\": [{\"processors\": [{\"id\": \"0\", \"slots\": ${VORN_TEST_PROCESSORS}}]}]}\n")

# Every test added so far in the calling directory takes one processor. Tests that GoogleTest
# finds when CTest runs get theirs through gtest_discover_tests.
set(VORN_TEST_SHARE RESOURCE_GROUPS processors:1)
function(vorn_tests_take_a_processor_each)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_tests_properties(${tests} PROPERTIES ${VORN_TEST_SHARE})
  endif()
endfunction()
