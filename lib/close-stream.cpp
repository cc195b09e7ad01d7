// Closing a stream and telling whether all that was written to it reached the system.
#include "lib/close-stream.hpp"

#include <stdio_ext.h>

#include <cerrno>

int close_stream(std::FILE *stream) {
    const bool some_pending = __fpending(stream) != 0;
    const bool prev_fail = std::ferror(stream) != 0;
    const bool fclose_fail = std::fclose(stream) != 0;

    // A stream whose descriptor was already closed and that had nothing left to write is fine.
    if (prev_fail || (fclose_fail && (some_pending || errno != EBADF))) {
        if (!fclose_fail)
            errno = 0;
        return EOF;
    }
    return 0;
}
