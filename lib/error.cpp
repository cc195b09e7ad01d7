// Diagnostics: one line on standard error, after whatever standard output still holds.
#include "lib/error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/gettext.hpp"
#include "lib/progname.hpp"

namespace {

// A closed standard output must not be touched: flushing it would only add a failure of its own.
bool is_open(int fd) {
    return fcntl(fd, F_GETFL) >= 0;
}

void flush_stdout() {
    if (is_open(STDOUT_FILENO))
        std::fflush(stdout);
}

void print_errno_message(int errnum) {
    const char *s = std::strerror(errnum);
    if (s == nullptr)
        s = _("Unknown system error");
    std::fprintf(stderr, ": %s", s);
}

} // namespace

void error(int status, int errnum, const char *format, ...) {
    flush_stdout();
    std::fprintf(stderr, "%s: ", program_name);

    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);

    if (errnum != 0)
        print_errno_message(errnum);
    putc_unlocked('\n', stderr);
    std::fflush(stderr);

    if (status != 0)
        std::exit(status);
}
