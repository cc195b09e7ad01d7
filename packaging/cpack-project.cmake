# Read by cpack before it packages. A Debian package installs into /usr, and vorn finds its
# message catalogues under the prefix it was built for, so the build tree must have been
# configured for that prefix. Every package carries the build's SOURCE_DATE_EPOCH (from the
# last commit when the environment gave none) as the time of its files.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_VORN_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR
      "The .deb installs into /usr, but this build tree is configured for "
      "${CPACK_VORN_INSTALL_PREFIX}: configure a build tree with "
      "-DCMAKE_INSTALL_PREFIX=/usr and run cpack -G DEB there.")
  endif()
  if(NOT CPACK_VORN_DEB_PACKAGE)
    message(FATAL_ERROR
      "This build tree was configured with -DVORN_DEB_PACKAGE=OFF, so what the .deb needs "
      "(dpkg-shlibdeps, a fixed date) was not checked: configure with -DVORN_DEB_PACKAGE=ON.")
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
endif()
# The source package gets a SHA-256 checksum beside it, in the form sha256sum --check reads.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGE_CHECKSUM SHA256)
endif()
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND NOT CPACK_VORN_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_VORN_SOURCE_DATE_EPOCH}")
endif()
