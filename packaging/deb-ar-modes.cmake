# Run by cpack after it has made the .deb: the members of the ar archive (debian-binary,
# control.tar.gz, data.tar.gz) carry the modes their files had on disk, which follow the umask
# of the build; every member is given mode 100644, as dpkg-deb writes it, so that the package's
# bytes do not depend on the umask. dpkg reads no mode from these headers.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(VORN_DD dd)
if(NOT VORN_DD)
  message(FATAL_ERROR "dd is needed to package vorn")
endif()

# An ar archive: the magic "!<arch>\n", then per member a 60-byte header (name 16, time 12,
# owner 6, group 6, mode 8, size 10, "`\n") and the data, padded to an even length.
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" size)
  set(at 8)
  while(at LESS size)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(SUBSTRING "${header}" 58 2 fmag)
    if(NOT fmag STREQUAL "`\n")
      message(FATAL_ERROR "${deb}: no ar member header at offset ${at}")
    endif()
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | \"$0\" of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
                            "${VORN_DD}" "${deb}" ${mode_at}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${deb}: cannot write the mode of the member at offset ${at}")
    endif()
    math(EXPR at "${at} + 60 + ${member_size} + (${member_size} % 2)")
  endwhile()
endforeach()
