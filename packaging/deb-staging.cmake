# Run by cpack after the install into the staging tree, before the .deb is built: turns the
# staged files into what a Debian package holds. Manual pages and info files are compressed,
# the info directory file is left to the system (dpkg updates it through install-info), the
# copyright and changelog files go to /usr/share/doc/<package>, the manuals are registered with
# doc-base, and the modes are those of a package in every directory.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(pkgdoc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

# gzip -9n: the best compression, without the name and time stamp, so the result is
# reproducible.
function(vorn_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(REMOVE "${root}/share/info/dir" "${root}/share/info/dir.old")
file(GLOB_RECURSE pages "${root}/share/man/*" "${root}/share/info/*")
foreach(page ${pages})
  if(NOT page MATCHES "\\.gz$")
    vorn_gzip("${page}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${pkgdoc}")

# The copyright file: the header in packaging/copyright, with the text of COPYING as the
# licence when the source has that file.
file(READ "${CPACK_VORN_PACKAGING_DIR}/copyright" copyright)
string(CONFIGURE "${copyright}" copyright @ONLY)
if(EXISTS "${CPACK_VORN_COPYING_FILE}")
  # The licence text as a field of the copyright file: every line indented by one blank, an
  # empty line written as " .".
  file(READ "${CPACK_VORN_COPYING_FILE}" licence)
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REPLACE "\n" "\n " licence " ${licence}\n")
  set(previous "")
  while(NOT licence STREQUAL previous)
    set(previous "${licence}")
    string(REGEX REPLACE "\n[ \t]+\n" "\n .\n" licence "${licence}")
  endwhile()
  string(REGEX REPLACE "\nLicense: Expat\n .*$" "\n" copyright "${copyright}")
  string(APPEND copyright "License: Expat\n${licence}")
endif()
file(WRITE "${pkgdoc}/copyright" "${copyright}")

configure_file("${CPACK_VORN_PACKAGING_DIR}/changelog" "${pkgdoc}/changelog" @ONLY)
vorn_gzip("${pkgdoc}/changelog")

# The compiler's version notes in .comment are of no use in an installed binary (Debian's own
# stripping removes them too); stripping leaves them.
find_program(VORN_OBJCOPY objcopy)
if(NOT VORN_OBJCOPY)
  message(FATAL_ERROR "objcopy (Debian: binutils) is needed to package vorn")
endif()
execute_process(COMMAND ${VORN_OBJCOPY} --remove-section=.comment "${root}/bin/vorn"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objcopy --remove-section=.comment ${root}/bin/vorn failed")
endif()

# The HTML and info manual registered with doc-base, and the lintian overrides that the
# package's layout calls for.
file(MAKE_DIRECTORY "${root}/share/doc-base" "${root}/share/lintian/overrides")
configure_file("${CPACK_VORN_PACKAGING_DIR}/doc-base" "${root}/share/doc-base/${CPACK_PACKAGE_NAME}"
               COPYONLY)
configure_file("${CPACK_VORN_PACKAGING_DIR}/lintian-overrides"
               "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}" COPYONLY)

# Every directory and file, from the top of the package down, has the mode of a package
# whatever the umask of the build: cpack makes the directories above the installed files itself.
set(dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
             WORLD_EXECUTE)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path ${staged} "${CPACK_TEMPORARY_DIRECTORY}")
  if(IS_DIRECTORY "${path}" OR path STREQUAL "${root}/bin/vorn")
    file(CHMOD "${path}" PERMISSIONS ${dir_mode})
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
