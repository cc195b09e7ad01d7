// Keyword matching by exact name or unambiguous prefix. The matcher itself never prints; the
// reporting routines write to standard error, and ending the process is left to the caller's hook.
#include "lib/argmatch.hpp"

#include <cstdio>
#include <cstring>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"

namespace {

const char *value_at(const void *vallist, std::size_t valsize, std::ptrdiff_t i) {
    return static_cast<const char *>(vallist) + valsize * static_cast<std::size_t>(i);
}

bool same_value(const void *vallist, std::size_t valsize, std::ptrdiff_t a, std::ptrdiff_t b) {
    return std::memcmp(value_at(vallist, valsize, a), value_at(vallist, valsize, b), valsize) == 0;
}

} // namespace

std::ptrdiff_t argmatch(const char *arg, const char *const *arglist, const void *vallist,
                        std::size_t valsize) {
    std::size_t arglen = std::strlen(arg);
    std::ptrdiff_t matchind = -1;
    bool ambiguous = false;

    for (std::ptrdiff_t i = 0; arglist[i] != nullptr; i++) {
        if (std::strncmp(arglist[i], arg, arglen) != 0)
            continue;
        // An exact match wins even over earlier keywords that arg is a prefix of.
        if (std::strlen(arglist[i]) == arglen)
            return i;
        if (matchind == -1)
            matchind = i;
        else if (vallist == nullptr || !same_value(vallist, valsize, matchind, i))
            ambiguous = true;
    }
    return ambiguous ? -2 : matchind;
}

void argmatch_invalid(const char *context, const char *value, std::ptrdiff_t problem) {
    // Two slots, so that both quoted texts stay valid until error has used them.
    error(0, 0, problem == -1 ? _("invalid argument %s for %s") : _("ambiguous argument %s for %s"),
          quotearg_n_style(0, locale_quoting_style, value), quote_n(1, context));
}

void argmatch_valid(const char *const *arglist, const void *vallist, std::size_t valsize) {
    std::ptrdiff_t last_val = 0;

    std::fputs(_("Valid arguments are:"), stderr);
    for (std::ptrdiff_t i = 0; arglist[i] != nullptr; i++) {
        if (i == 0 || !same_value(vallist, valsize, last_val, i)) {
            std::fprintf(stderr, "\n  - %s", quote(arglist[i]));
            last_val = i;
        } else {
            std::fprintf(stderr, ", %s", quote(arglist[i]));
        }
    }
    std::putc('\n', stderr);
}

std::ptrdiff_t __xargmatch_internal(const char *context, const char *arg,
                                    const char *const *arglist, const void *vallist,
                                    std::size_t valsize, argmatch_exit_fn exit_fn) {
    std::ptrdiff_t res = argmatch(arg, arglist, vallist, valsize);
    if (res >= 0)
        return res;

    argmatch_invalid(context, arg, res);
    argmatch_valid(arglist, vallist, valsize);
    exit_fn();
    return -1;
}

const char *argmatch_to_argument(const void *value, const char *const *arglist, const void *vallist,
                                 std::size_t valsize) {
    for (std::ptrdiff_t i = 0; arglist[i] != nullptr; i++)
        if (std::memcmp(value, value_at(vallist, valsize, i), valsize) == 0)
            return arglist[i];
    return nullptr;
}
