/*
 * Replaces a standard descriptor with dup_safer's result, -1 included.
 */
#include "lib/fd-safer.hpp"

#include <unistd.h>

#include <cerrno>

#include "lib/dup-safer.hpp"

int fd_safer(int fd) {
    if (STDIN_FILENO <= fd && fd <= STDERR_FILENO) {
        int f = dup_safer(fd);
        // close may overwrite the errno dup_safer left.
        int e = errno;
        close(fd);
        errno = e;
        fd = f;
    }
    return fd;
}
