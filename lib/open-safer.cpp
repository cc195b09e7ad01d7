/*
 * Opens the file, then lets fd_safer move a low descriptor; -1 passes through.
 */
#include "lib/open-safer.hpp"

#include <fcntl.h>

#include <cstdarg>

#include "lib/fd-safer.hpp"

int open_safer(const char *file, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        // A mode_t narrower than int arrives promoted to int.
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return fd_safer(open(file, flags, mode));
}
