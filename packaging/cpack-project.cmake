# Read by cpack before it packages. A Debian package installs into /usr, and vorn finds its
# message catalogues under the prefix it was built for, so the build tree must have been
# configured for that prefix.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR
    "The .deb installs into /usr, but this build tree is configured for "
    "${CPACK_PACKAGING_INSTALL_PREFIX}: configure a build tree with "
    "-DCMAKE_INSTALL_PREFIX=/usr and run cpack -G DEB there.")
endif()
