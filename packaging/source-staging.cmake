# Run by cpack after it has copied the source tree into its staging directory, before the
# source package is made: removes every file that git does not track (editor files, local
# notes, anything a build left in the tree), so that the package holds what a clone holds. A
# source tree that is no git checkout is packaged as it is.

cmake_policy(SET CMP0057 NEW)
if(NOT CPACK_INSTALLED_DIRECTORIES OR NOT CPACK_VORN_SOURCE_DIR)
  return()
endif()
find_package(Git QUIET)
if(NOT GIT_FOUND)
  return()
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -c core.quotepath=off ls-files --cached
                WORKING_DIRECTORY "${CPACK_VORN_SOURCE_DIR}" RESULT_VARIABLE failed
                OUTPUT_VARIABLE tracked ERROR_QUIET)
if(failed)
  return()
endif()
string(REPLACE "\n" ";" tracked "${tracked}")

# The staging directory is the package's top directory, ombrak-VERSION.
file(GLOB_RECURSE staged RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file ${staged})
  if(NOT file IN_LIST tracked)
    file(REMOVE "${CPACK_TEMPORARY_DIRECTORY}/${file}")
  endif()
endforeach()
