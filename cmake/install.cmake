# Installation and packaging: vorn itself, its man page (help2man) and info manual (makeinfo),
# the bash completion, and a Debian package through CPack. The documentation is built with the
# program when its tools are there and left out with a notice when they are not. Only the files
# named here are installed: the tests, the benchmarks and the fault-injection library never are.

install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/completion/vorn
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(VORN_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${VORN_DOC_DIR})

# The man page, from the program's own --help and --version and the sections in doc/vorn.h2m.in.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(VORN_MAN_PAGE ${VORN_DOC_DIR}/vorn.1)
  set(h2m_runner ${VORN_DOC_DIR}/help2man/vorn)
  configure_file(${CMAKE_SOURCE_DIR}/doc/vorn.h2m.in ${VORN_DOC_DIR}/vorn.h2m @ONLY)
  file(GENERATE OUTPUT ${h2m_runner} INPUT ${CMAKE_SOURCE_DIR}/doc/help2man-vorn.in
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  add_custom_command(
    OUTPUT ${VORN_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${HELP2MAN} --no-info
            "--name=write the last part of files, or follow them as they grow"
            --include=${VORN_DOC_DIR}/vorn.h2m --output=${VORN_MAN_PAGE} ${h2m_runner}
    DEPENDS vorn ${VORN_DOC_DIR}/vorn.h2m ${CMAKE_SOURCE_DIR}/doc/help2man-vorn.in
    COMMENT "Generating the man page vorn.1"
    VERBATIM)
  add_custom_target(vorn_man ALL DEPENDS ${VORN_MAN_PAGE})
  install(FILES ${VORN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(NOTICE "help2man not found (Debian: help2man): the man page is not built")
endif()

# The info manual of the package, whose node "vorn invocation" the help text names.
find_program(MAKEINFO makeinfo)
if(MAKEINFO)
  set(VORN_INFO_FILE ${VORN_DOC_DIR}/${VORN_PACKAGE_NAME}.info)
  configure_file(${CMAKE_SOURCE_DIR}/doc/version.texi.in ${VORN_DOC_DIR}/version.texi @ONLY)
  add_custom_command(
    OUTPUT ${VORN_INFO_FILE}
    COMMAND ${MAKEINFO} --no-split -I ${VORN_DOC_DIR} -o ${VORN_INFO_FILE}
            ${CMAKE_SOURCE_DIR}/doc/ombrak.texi
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/ombrak.texi ${VORN_DOC_DIR}/version.texi
    COMMENT "Generating the info manual ${VORN_PACKAGE_NAME}.info"
    VERBATIM)
  add_custom_target(vorn_info ALL DEPENDS ${VORN_INFO_FILE})
  install(FILES ${VORN_INFO_FILE} DESTINATION ${CMAKE_INSTALL_INFODIR})
  # The entry in the info directory, where install-info is there when installing. The prefix is
  # read at install time, so that --prefix and DESTDIR are honoured.
  install(CODE "
    set(info_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INFODIR}\")
    find_program(VORN_INSTALL_INFO install-info)
    if(VORN_INSTALL_INFO)
      message(STATUS \"Entering ${VORN_PACKAGE_NAME} in: \${info_dir}/dir\")
      execute_process(COMMAND \${VORN_INSTALL_INFO} --info-dir=\${info_dir}
                              \${info_dir}/${VORN_PACKAGE_NAME}.info
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"install-info failed\")
      endif()
    endif()")
else()
  message(NOTICE "makeinfo not found (Debian: texinfo): the info manual is not built")
endif()

# The Debian package: cpack -G DEB in a build tree configured with -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_PACKAGE_NAME ${VORN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VORN_VERSION_STRING})
set(CPACK_PACKAGE_VENDOR "The Ombrak Authors")
set(CPACK_PACKAGE_CONTACT "Ombrak Maintainers <maintainers@ombrak.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${VORN_HOME_PAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write the last part of files, or follow them as they grow")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/packaging/description.txt)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb-staging.cmake)
set(CPACK_VORN_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(CPACK_VORN_COPYING_FILE ${CMAKE_SOURCE_DIR}/COPYING)
include(CPack)

# Tests of the installation, run with the rest of the suite.
if(VORN_BUILD_TESTS AND GTest_FOUND)
  add_test(NAME install.staged
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
  set(install_test_env
      VORN_CMAKE=${CMAKE_COMMAND}
      VORN_VERSION=${VORN_VERSION_STRING}
      VORN_MAN_PAGE=${VORN_MAN_PAGE}
      VORN_INFO_FILE=${VORN_INFO_FILE}
      VORN_COMPLETION=${CMAKE_SOURCE_DIR}/completion/vorn
      VORN_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}
      VORN_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR}
      VORN_INSTALL_MANDIR=${CMAKE_INSTALL_MANDIR}
      VORN_INSTALL_INFODIR=${CMAKE_INSTALL_INFODIR}
      VORN_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR})
  set_tests_properties(install.staged PROPERTIES TIMEOUT 120 ENVIRONMENT "${install_test_env}")
  add_test(NAME install.completion
           COMMAND bash --norc ${CMAKE_SOURCE_DIR}/tests/install/completion_test.sh
                   ${CMAKE_SOURCE_DIR}/completion/vorn)
endif()
