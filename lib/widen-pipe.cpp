// The capacity is never lowered: a pipe that holds more was made so by its owner.
#include "lib/widen-pipe.hpp"

#include <fcntl.h>

void widen_pipe(int fd) {
    const int size = fcntl(fd, F_GETPIPE_SZ);
    if (0 < size && size < WIDE_PIPE_SIZE)
        (void)fcntl(fd, F_SETPIPE_SZ, WIDE_PIPE_SIZE);
}
