# The probe that the fault library's self-tests run: one call of each family that the library
# can fail but vorn does not call yet. Built like the library, without the sanitizers.
add_executable(vorn_fault_probe ${PROJECT_SOURCE_DIR}/tests/support/fault_probe.c)
target_compile_options(vorn_fault_probe PRIVATE -Wall -Wextra)
if(VORN_WARNINGS_AS_ERRORS)
  target_compile_options(vorn_fault_probe PRIVATE -Werror)
endif()
target_compile_definitions(vorn_fault_probe PRIVATE _GNU_SOURCE)
set_target_properties(vorn_fault_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(vorn_test_support vorn_fault_probe)
target_compile_definitions(vorn_test_support PRIVATE
  VORN_FAULT_PROBE="$<TARGET_FILE:vorn_fault_probe>")
