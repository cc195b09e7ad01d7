// Checked floating-point conversion: the text must be a number, and a number that overflowed is
// refused while one that underflowed to zero is accepted.
#include "lib/xstrtod.hpp"

#include <cerrno>

bool xstrtod(const char *str, const char **ptr, double *result,
             double (*convert)(const char *, char **)) {
    bool ok = true;
    char *terminator;

    errno = 0;
    double val = convert(str, &terminator);

    // Nothing converted, text left over where the caller wants none, or an overflow (an
    // underflow to zero is accepted).
    if (terminator == str || (ptr == nullptr && *terminator != '\0') ||
        (val != 0 && errno == ERANGE))
        ok = false;

    if (ptr != nullptr)
        *ptr = terminator;
    *result = val;
    return ok;
}
