// The count parser for unsigned long results.
#include <cstdlib>

#include "lib/xstrtol-impl.hpp"

namespace {
unsigned long convert(const char *nptr, char **endptr, int base) {
    return std::strtoul(nptr, endptr, base);
}
} // namespace

strtol_error xstrtoul(const char *s, char **ptr, int strtol_base, unsigned long *val,
                      const char *valid_suffixes) {
    // T is deduced as unsigned long from both val and convert, so the two types must agree
    // exactly.
    return xstrtol_impl::xstrtol(s, ptr, strtol_base, val, valid_suffixes, convert);
}
