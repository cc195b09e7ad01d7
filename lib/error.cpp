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

const char *errno_text(int errnum) {
    const char *s = std::strerror(errnum);
    return s != nullptr ? s : _("Unknown system error");
}

} // namespace

void error(int status, int errnum, const char *format, ...) {
    flush_stdout();
    std::fprintf(stderr, "%s: ", program_name);

    va_list args;
    va_start(args, format);
    if (errnum == 0) {
        std::vfprintf(stderr, format, args);
    } else {
        // The message and the system's reason are joined by a format of their own, so that a
        // language can put its own spacing or punctuation between them.
        char *message = nullptr;
        if (vasprintf(&message, format, args) >= 0) {
            // TRANSLATORS: a diagnostic (the first %s) and the system's reason for it, such as
            // "No such file or directory" (the second).
            std::fprintf(stderr, _("%s: %s"), message, errno_text(errnum));
            std::free(message);
        } else {
            // Out of memory: the message is still written, with the untranslated separator.
            va_end(args);
            va_start(args, format);
            std::vfprintf(stderr, format, args);
            std::fprintf(stderr, ": %s", errno_text(errnum));
        }
    }
    va_end(args);

    putc_unlocked('\n', stderr);
    std::fflush(stderr);

    if (status != 0)
        std::exit(status);
}
