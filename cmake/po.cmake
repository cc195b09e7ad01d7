# The message catalogues of the text domain "ombrak": every language listed in po/LINGUAS is
# compiled with msgfmt into the build tree, in the layout that bindtextdomain expects
# (locale/LANG/LC_MESSAGES/ombrak.mo, so that tests can point vorn at it), and installed to
# ${CMAKE_INSTALL_LOCALEDIR}/LANG/LC_MESSAGES/ombrak.mo under the prefix. The target update-po
# regenerates po/ombrak.pot from the sources and merges it into the catalogues; the suite fails
# when the template or a catalogue has fallen behind the sources.
include(GNUInstallDirs)

# The program builds without the catalogues; only the translation tests then fail.
find_program(VORN_MSGFMT msgfmt)
if(NOT VORN_MSGFMT)
  message(NOTICE "msgfmt not found (Debian: gettext): building vorn without its message catalogues")
  set(VORN_MSGFMT msgfmt)
endif()
# Only the template's upkeep and its check need these; where they are missing, those fail and
# say which tool is missing.
find_program(VORN_XGETTEXT xgettext)
find_program(VORN_MSGMERGE msgmerge)
set(po_tools MSGFMT=${VORN_MSGFMT})
foreach(tool xgettext msgmerge)
  string(TOUPPER ${tool} var)
  if(VORN_${var})
    list(APPEND po_tools ${var}=${VORN_${var}})
  else()
    list(APPEND po_tools ${var}=${tool})
  endif()
endforeach()

set(VORN_PO_DIR ${CMAKE_SOURCE_DIR}/po)
set(VORN_CATALOGUE_DIR ${CMAKE_BINARY_DIR}/locale)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORN_PO_DIR}/LINGUAS)
# LINGUAS: languages separated by white space; "#" starts a comment.
file(READ ${VORN_PO_DIR}/LINGUAS linguas)
string(REGEX REPLACE "#[^\n]*" "" linguas "${linguas}")
separate_arguments(VORN_LINGUAS UNIX_COMMAND "${linguas}")

set(VORN_CATALOGUES)
if(NOT EXISTS "${VORN_MSGFMT}")
  set(VORN_LINGUAS)
endif()
foreach(lang IN LISTS VORN_LINGUAS)
  set(mo ${VORN_CATALOGUE_DIR}/${lang}/LC_MESSAGES/ombrak.mo)
  add_custom_command(
    OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORN_CATALOGUE_DIR}/${lang}/LC_MESSAGES
    COMMAND ${VORN_MSGFMT} --check --output-file=${mo} ${VORN_PO_DIR}/${lang}.po
    DEPENDS ${VORN_PO_DIR}/${lang}.po
    COMMENT "Compiling the ${lang} message catalogue"
    VERBATIM)
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
  list(APPEND VORN_CATALOGUES ${mo})
endforeach()
add_custom_target(ombrak_catalogues ALL DEPENDS ${VORN_CATALOGUES})

add_custom_target(
  update-po
  COMMAND ${CMAKE_COMMAND} -E env ${po_tools} PACKAGE_VERSION=${VORN_VERSION_STRING}
          MSGID_BUGS_ADDRESS=${VORN_TRANSLATION_TEAM} ${VORN_PO_DIR}/catalogue update
  COMMENT "Regenerating po/ombrak.pot and merging it into the catalogues"
  VERBATIM)

if(VORN_BUILD_TESTS)
  add_test(NAME po.template_matches_sources COMMAND ${VORN_PO_DIR}/catalogue check-template)
  add_test(NAME po.catalogues_complete COMMAND ${VORN_PO_DIR}/catalogue check-catalogues)
  set_tests_properties(
    po.template_matches_sources po.catalogues_complete
    PROPERTIES ENVIRONMENT "${po_tools}" TIMEOUT 60)
endif()
