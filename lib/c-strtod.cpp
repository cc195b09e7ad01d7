// strtod in the "C" numeric locale, so that "." is the decimal point in every locale. The
// process-wide locale is switched for the one conversion, which is safe in one thread only.
#include "lib/c-strtod.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

double c_strtod(const char *nptr, char **endptr) {
    // The name setlocale returns may be overwritten by the next call, so it is copied.
    char *saved_locale = nullptr;
    const char *current = std::setlocale(LC_NUMERIC, nullptr);
    if (current != nullptr) {
        saved_locale = strdup(current);
        if (saved_locale == nullptr) {
            if (endptr != nullptr)
                *endptr = const_cast<char *>(nptr);
            return 0;
        }
        std::setlocale(LC_NUMERIC, "C");
    }

    double r = std::strtod(nptr, endptr);

    if (saved_locale != nullptr) {
        // Restoring the locale must not hide an ERANGE from the conversion.
        int saved_errno = errno;
        std::setlocale(LC_NUMERIC, saved_locale);
        std::free(saved_locale);
        errno = saved_errno;
    }
    return r;
}
