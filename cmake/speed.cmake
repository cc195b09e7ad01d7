# Start-up of the vorn executable: the C++ runtime is linked in, so that a run on a small file
# does not pay for loading and relocating the shared libstdc++ it barely uses. The C library
# (and with it locale data and message catalogues) stays shared. Sanitizer builds keep the
# shared runtime, which their own runtime expects. A distribution that wants every program on
# its shared libstdc++ (for its security updates) turns it off with -DVORN_STATIC_LIBSTDCXX=OFF.
option(VORN_STATIC_LIBSTDCXX "link libstdc++ and libgcc statically into vorn" ON)
if(VORN_STATIC_LIBSTDCXX AND NOT VORN_SANITIZE)
  target_link_options(vorn PRIVATE -static-libstdc++ -static-libgcc)
endif()
