// The count parser for uintmax_t results.
#include <cinttypes>

#include "lib/xstrtol-impl.hpp"

namespace {
// Matches the function pointer type that xstrtol expects; errno set by strtoumax is read there
// after the call.
std::uintmax_t convert(const char *nptr, char **endptr, int base) {
    return std::strtoumax(nptr, endptr, base);
}
} // namespace

strtol_error xstrtoumax(const char *s, char **ptr, int strtol_base, std::uintmax_t *val,
                        const char *valid_suffixes) {
    return xstrtol_impl::xstrtol(s, ptr, strtol_base, val, valid_suffixes, convert);
}
