# The libFuzzer targets under fuzz/, built only with VORN_FUZZ=ON (preset fuzz) and clang. The
# support library and the utility's code get the coverage instrumentation and the sanitizers;
# each target links libFuzzer's driver.
option(VORN_FUZZ "build the libFuzzer targets under fuzz/ (needs clang)" OFF)

if(VORN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORN_FUZZ needs clang++ (use the preset fuzz)")
  endif()
  # Through the interface library that vornsupport, and so vorncore, already link.
  target_compile_options(vorn_sanitize INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vorn_sanitize INTERFACE -fsanitize=address,undefined)
  add_subdirectory(fuzz)
endif()
