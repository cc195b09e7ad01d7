/*
 * Asks fcntl for the lowest free descriptor from 3 up.
 */
#include "lib/dup-safer.hpp"

#include <fcntl.h>

int dup_safer(int fd) {
    return fcntl(fd, F_DUPFD, 3);
}
