# Run by cpack after it has copied the source tree into its staging directory, before the
# source package is made: removes every file that git does not track (editor files, local
# notes, anything a build left in the tree), so that the package holds what a clone holds, and
# adds the file source-date-epoch with the date of the sources. A source tree that is no git
# checkout is packaged as it is.

cmake_policy(SET CMP0057 NEW)
if(NOT CPACK_INSTALLED_DIRECTORIES OR NOT CPACK_VORN_SOURCE_DIR)
  return()
endif()

# The staging directory is the package's top directory, ombrak-VERSION.
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -c core.quotepath=off ls-files --cached
                  WORKING_DIRECTORY "${CPACK_VORN_SOURCE_DIR}" RESULT_VARIABLE failed
                  OUTPUT_VARIABLE tracked ERROR_QUIET)
  if(NOT failed)
    string(REPLACE "\n" ";" tracked "${tracked}")
    file(GLOB_RECURSE staged RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
         "${CPACK_TEMPORARY_DIRECTORY}/*")
    foreach(file ${staged})
      if(NOT file IN_LIST tracked)
        file(REMOVE "${CPACK_TEMPORARY_DIRECTORY}/${file}")
      endif()
    endforeach()
  endif()
endif()

# The date of the sources, which a build from the package takes in place of the last commit's.
if(NOT CPACK_VORN_SOURCE_DATE_EPOCH STREQUAL "")
  file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/source-date-epoch" "${CPACK_VORN_SOURCE_DATE_EPOCH}\n")
endif()
