# Installation and packaging: vorn itself, its man page (help2man), info and HTML manual
# (makeinfo), the licence, the completion for bash, zsh and fish, and through CPack a Debian
# package with its debug symbols and a source package. The documentation is built with the
# program when its tools are there and left out with a notice when they are not. Only the files
# named here are installed: the tests, the benchmarks and the fault-injection library never are.

# Directories are made with the modes of a package whatever the umask of the one who installs,
# as files and programs already are.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/completion/vorn
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Debian's zsh reads the completions of packages from vendor-completions and keeps
# site-functions for the local administrator, which is where zsh built from its own source looks
# under any other prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zsh_dir "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
else()
  set(zsh_dir "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
endif()
set(VORN_ZSH_COMPLETION_DIR "${zsh_dir}" CACHE STRING
    "where the zsh completion is installed, relative to the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/completion/_vorn DESTINATION ${VORN_ZSH_COMPLETION_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/completion/vorn.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# --version names the COPYING file; it goes beside the manual.
set(VORN_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VORN_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/COPYING DESTINATION ${VORN_PACKAGE_DOC_DIR})

set(VORN_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${VORN_DOC_DIR})

# The time every generated date and every file of the packages carries: SOURCE_DATE_EPOCH when
# it is set, else the date that a source package carries in its file source-date-epoch, else
# the time of the last commit, so that two builds of one commit agree, from a clone or from
# the source package. A commit reconfigures the tree, so the value follows the checkout.
set(VORN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
set(VORN_SOURCE_DATE_FILE ${CMAKE_SOURCE_DIR}/source-date-epoch)
if(VORN_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS ${VORN_SOURCE_DATE_FILE})
  file(STRINGS ${VORN_SOURCE_DATE_FILE} VORN_SOURCE_DATE_EPOCH LIMIT_COUNT 1 REGEX "^[0-9]+$")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORN_SOURCE_DATE_FILE})
endif()
if(VORN_SOURCE_DATE_EPOCH STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} RESULT_VARIABLE failed
                    OUTPUT_VARIABLE VORN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                            --git-path logs/HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE head_log
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed OR NOT VORN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
      set(VORN_SOURCE_DATE_EPOCH "")
    elseif(EXISTS "${head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()

# A tree configured for /usr is the one that makes the Debian package. What the package needs
# from the machine is checked here, so that a missing tool stops the build at once instead of
# giving a package without dependencies or dated with the time of the build.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(deb_default ON)
else()
  set(deb_default OFF)
endif()
option(VORN_DEB_PACKAGE "check at configure time what cpack -G DEB needs" ${deb_default})
if(VORN_DEB_PACKAGE)
  find_program(VORN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  # The path found by an earlier configuration is in the cache: the tool may have gone since.
  if(NOT VORN_DPKG_SHLIBDEPS OR NOT EXISTS "${VORN_DPKG_SHLIBDEPS}")
    message(FATAL_ERROR
      "dpkg-shlibdeps (Debian: dpkg-dev) is needed to compute the Depends of the Debian package; "
      "install it, or configure with -DVORN_DEB_PACKAGE=OFF for a tree that makes no package.")
  endif()
  if(VORN_SOURCE_DATE_EPOCH STREQUAL "")
    message(FATAL_ERROR
      "The Debian package needs a fixed date for its files: set SOURCE_DATE_EPOCH, or build from "
      "a git checkout with git installed (Debian: git), or from the source package, which "
      "carries its date; or configure with -DVORN_DEB_PACKAGE=OFF for a tree that makes no "
      "package.")
  endif()
endif()
if(VORN_SOURCE_DATE_EPOCH STREQUAL "")
  set(epoch_env)
else()
  set(epoch_env SOURCE_DATE_EPOCH=${VORN_SOURCE_DATE_EPOCH})
endif()

# The man page, from the program's own --help and --version and the sections in doc/vorn.h2m.in.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(VORN_MAN_PAGE ${VORN_DOC_DIR}/vorn.1)
  set(h2m_runner ${VORN_DOC_DIR}/help2man/vorn)
  set(VORN_HTML_PAGE ${CMAKE_INSTALL_FULL_DATADIR}/doc/${VORN_PACKAGE_NAME}/${VORN_PACKAGE_NAME}.html)
  configure_file(${CMAKE_SOURCE_DIR}/doc/vorn.h2m.in ${VORN_DOC_DIR}/vorn.h2m @ONLY)
  file(GENERATE OUTPUT ${h2m_runner} INPUT ${CMAKE_SOURCE_DIR}/doc/help2man-vorn.in
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  add_custom_command(
    OUTPUT ${VORN_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${epoch_env} ${HELP2MAN} --no-info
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
  # The same manual as one HTML page, for a browser.
  set(VORN_HTML_FILE ${VORN_DOC_DIR}/${VORN_PACKAGE_NAME}.html)
  add_custom_command(
    OUTPUT ${VORN_HTML_FILE}
    COMMAND ${MAKEINFO} --html --no-split -I ${VORN_DOC_DIR} -o ${VORN_HTML_FILE}
            ${CMAKE_SOURCE_DIR}/doc/ombrak.texi
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/ombrak.texi ${VORN_DOC_DIR}/version.texi
    COMMENT "Generating the HTML manual ${VORN_PACKAGE_NAME}.html"
    VERBATIM)
  add_custom_target(vorn_info ALL DEPENDS ${VORN_INFO_FILE} ${VORN_HTML_FILE})
  install(FILES ${VORN_INFO_FILE} DESTINATION ${CMAKE_INSTALL_INFODIR})
  install(FILES ${VORN_HTML_FILE} DESTINATION ${VORN_PACKAGE_DOC_DIR})
  # The entry in the info directory, where install-info is there when installing. The prefix is
  # read at install time, so that --prefix and DESTDIR are honoured.
  install(CODE "
    set(info_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INFODIR}\")
    find_program(VORN_INSTALL_INFO install-info)
    if(VORN_INSTALL_INFO)
      message(STATUS \"Entering ${VORN_PACKAGE_NAME} in: \${info_dir}/dir\")
      set(new_dir_file TRUE)
      if(EXISTS \"\${info_dir}/dir\")
        set(new_dir_file FALSE)
      endif()
      execute_process(COMMAND \${VORN_INSTALL_INFO} --info-dir=\${info_dir}
                              \${info_dir}/${VORN_PACKAGE_NAME}.info
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"install-info failed\")
      endif()
      # A directory file that install-info has just made gets the mode of the other files, not
      # one that follows the umask; one that was there keeps its own.
      if(new_dir_file)
        file(CHMOD \"\${info_dir}/dir\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      endif()
    endif()")
else()
  message(NOTICE "makeinfo not found (Debian: texinfo): the info manual is not built")
endif()

# The Debian package: cpack -G DEB in a build tree configured with -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_PACKAGE_NAME ${VORN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VORN_VERSION_STRING})
set(CPACK_PACKAGE_VENDOR "The Ombrak Authors")
set(CPACK_PACKAGE_CONTACT ${VORN_CONTACT})
set(CPACK_PACKAGE_HOMEPAGE_URL ${VORN_HOME_PAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write the last part of files, or follow them as they grow")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_SOURCE_DIR}/packaging/description.txt)
# The prefix is applied to the .deb only (packaging/cpack-project.cmake), so that the source
# package does not put its files under it.
set(CPACK_VORN_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# No debug-symbol package: the .ddeb that CPack 3.25 makes (CPACK_DEBIAN_DEBUGINFO_PACKAGE)
# lists its file in md5sums under the absolute path of the staging tree and has no copyright
# file, so dpkg could not verify it and lintian rejects it.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb-staging.cmake
                            ${CMAKE_SOURCE_DIR}/packaging/source-staging.cmake)
set(CPACK_VORN_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(CPACK_VORN_COPYING_FILE ${CMAKE_SOURCE_DIR}/COPYING)
set(CPACK_VORN_SOURCE_DATE_EPOCH ${VORN_SOURCE_DATE_EPOCH})
set(CPACK_VORN_DEB_PACKAGE ${VORN_DEB_PACKAGE})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb-ar-modes.cmake)

# The source package (cpack --config CPackSourceConfig.cmake): the files git tracks, under
# ombrak-VERSION/, and the file source-date-epoch with the date of the commit, so that a build
# from it is dated as a build from the checkout. Build trees and the repository are not even
# copied; whatever else is not tracked is removed from the staging tree by
# packaging/source-staging.cmake.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${VORN_PACKAGE_NAME}-${VORN_VERSION_STRING})
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_dir_regex "${CMAKE_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_dir_regex}/\\.git(/|$)"
                              "^${source_dir_regex}/build[^/]*(/|$)")
set(CPACK_VORN_SOURCE_DIR ${CMAKE_SOURCE_DIR})
# Values reach the CPack configuration files as they are written here.
set(CPACK_VERBATIM_VARIABLES ON)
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
      VORN_ZSH_COMPLETION=${CMAKE_SOURCE_DIR}/completion/_vorn
      VORN_FISH_COMPLETION=${CMAKE_SOURCE_DIR}/completion/vorn.fish
      VORN_COPYING=${CMAKE_SOURCE_DIR}/COPYING
      VORN_HTML_FILE=${VORN_HTML_FILE}
      VORN_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}
      VORN_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR}
      VORN_INSTALL_MANDIR=${CMAKE_INSTALL_MANDIR}
      VORN_INSTALL_INFODIR=${CMAKE_INSTALL_INFODIR}
      VORN_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR}
      VORN_INSTALL_ZSHDIR=${VORN_ZSH_COMPLETION_DIR})
  set_tests_properties(install.staged PROPERTIES TIMEOUT 120 ENVIRONMENT "${install_test_env}")
  add_test(NAME install.completion
           COMMAND bash --norc ${CMAKE_SOURCE_DIR}/tests/install/completion_test.sh
                   ${CMAKE_SOURCE_DIR}/completion/vorn)
  # zsh runs the test itself; without zsh the test fails and says so.
  find_program(VORN_ZSH zsh)
  if(NOT VORN_ZSH)
    set(VORN_ZSH zsh)
  endif()
  add_test(NAME install.completion_zsh
           COMMAND ${VORN_ZSH} -f ${CMAKE_SOURCE_DIR}/tests/install/zsh_completion_test.zsh
                   ${CMAKE_SOURCE_DIR}/completion)
  add_test(NAME install.completion_fish
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/fish_completion_test.sh
                   ${CMAKE_SOURCE_DIR}/completion/vorn.fish)
  set_tests_properties(install.completion_zsh install.completion_fish PROPERTIES TIMEOUT 60)
  # What configuring a tree for the package checks: a missing dpkg-shlibdeps or date stops it.
  add_test(NAME install.package_configuration
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/package_config_test.sh
                   ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND})
  set_tests_properties(install.package_configuration PROPERTIES TIMEOUT 180)
  # Every option and every count suffix that vorn accepts is in the manual and the man page.
  add_test(NAME install.manual_lists_everything
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/manual_test.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:vorn> ${VORN_MAN_PAGE})
  set_tests_properties(install.manual_lists_everything PROPERTIES TIMEOUT 120)
endif()
