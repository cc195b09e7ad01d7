// What the tests of the routines that end the run share: an exit handler whose line on standard
// error shows that the process ended through exit, which runs the handlers, and not through
// _exit or abort, which skip them.
#pragma once

#include <cstdio>

namespace et {

// Writes "exit handler ran\n" to standard error.
inline void mark_exit_handler() {
    std::fputs("exit handler ran\n", stderr);
}

} // namespace et
