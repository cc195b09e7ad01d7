// The program name: argument zero as given, except that a libtool wrapper's "/.libs/" directory
// and "lt-" prefix are removed, so that diagnostics name the program the user ran.
#include "lib/progname.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *program_name = nullptr;

void set_program_name(const char *argv0) {
    if (argv0 == nullptr) {
        std::fputs("A NULL argv[0] was passed through an exec system call.\n", stderr);
        std::abort();
    }

    const char *slash = std::strrchr(argv0, '/');
    const char *base = slash != nullptr ? slash + 1 : argv0;
    if (base - argv0 >= 7 && std::strncmp(base - 7, "/.libs/", 7) == 0) {
        argv0 = base;
        if (std::strncmp(base, "lt-", 3) == 0)
            argv0 = base + 3;
    }
    program_name = argv0;
}
