// The count parser shared by xstrtoumax and xstrtoul, which differ only in the result type and
// the platform conversion they use. Private to those two modules.
#pragma once

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "lib/xstrtol.hpp"

namespace xstrtol_impl {

template <typename T> strtol_error bkm_scale(T *x, int scale_factor) {
    constexpr T max = std::numeric_limits<T>::max();
    if (max / static_cast<T>(scale_factor) < *x) {
        *x = max;
        return LONGINT_OVERFLOW;
    }
    *x *= static_cast<T>(scale_factor);
    return LONGINT_OK;
}

// Keeps multiplying after an overflow so that every power reports through the same code.
template <typename T> strtol_error bkm_scale_by_power(T *x, int base, int power) {
    int err = LONGINT_OK;
    while (power-- > 0)
        err |= bkm_scale(x, base);
    return static_cast<strtol_error>(err);
}

// The second letter of a two-letter suffix, which callers that list "0" accept ("kB", "KiB"):
// sets *base and the number of characters the suffix takes.
inline void suffix_shape(const char *suffix, int *base, int *suffixes) {
    switch (suffix[1]) {
    case 'i':
        if (suffix[2] == 'B')
            *suffixes += 2;
        break;
    case 'B':
    case 'D':
        *base = 1000;
        (*suffixes)++;
        break;
    default:
        break;
    }
}

// Multiplies *x by what the suffix letter stands for; false for a letter that is no multiplier.
template <typename T> bool scale_by_letter(T *x, char letter, int base, strtol_error *overflow) {
    switch (letter) {
    case 'b':
        *overflow = bkm_scale(x, 512);
        return true;
    case 'B':
        // Always 1024, even before a second letter that chose base 1000.
        *overflow = bkm_scale(x, 1024);
        return true;
    case 'c':
        *overflow = LONGINT_OK;
        return true;
    case 'w':
        *overflow = bkm_scale(x, 2);
        return true;
    case 'k':
    case 'K':
        *overflow = bkm_scale_by_power(x, base, 1);
        return true;
    case 'M':
    case 'm':
        *overflow = bkm_scale_by_power(x, base, 2);
        return true;
    case 'G':
    case 'g':
        *overflow = bkm_scale_by_power(x, base, 3);
        return true;
    case 'T':
    case 't':
        *overflow = bkm_scale_by_power(x, base, 4);
        return true;
    case 'P':
        *overflow = bkm_scale_by_power(x, base, 5);
        return true;
    case 'E':
        *overflow = bkm_scale_by_power(x, base, 6);
        return true;
    case 'Z':
        *overflow = bkm_scale_by_power(x, base, 7);
        return true;
    case 'Y':
        *overflow = bkm_scale_by_power(x, base, 8);
        return true;
    default:
        return false;
    }
}

template <typename T>
strtol_error xstrtol(const char *s, char **ptr, int strtol_base, T *val, const char *valid_suffixes,
                     T (*convert)(const char *, char **, int)) {
    assert(0 <= strtol_base && strtol_base <= 36);

    char *t_ptr;
    char **p = ptr != nullptr ? ptr : &t_ptr;
    int err = LONGINT_OK;

    // The platform conversion negates a leading minus sign instead of refusing it.
    const char *q = s;
    unsigned char ch = static_cast<unsigned char>(*q);
    while (std::isspace(ch))
        ch = static_cast<unsigned char>(*++q);
    if (ch == '-')
        return LONGINT_INVALID;

    errno = 0;
    T tmp = convert(s, p, strtol_base);

    // A base the platform cannot convert in (1) fails before anything is read, and the end
    // position is then not set at all: it must not be looked at.
    if (errno == EINVAL)
        return LONGINT_INVALID;

    if (*p == s) {
        // A bare suffix stands for one unit; strchr would also find the terminating null.
        if (valid_suffixes != nullptr && **p != '\0' && std::strchr(valid_suffixes, **p) != nullptr)
            tmp = 1;
        else
            return LONGINT_INVALID;
    } else if (errno != 0) {
        if (errno != ERANGE)
            return LONGINT_INVALID;
        err = LONGINT_OVERFLOW;
    }

    if (valid_suffixes != nullptr && **p != '\0') {
        int base = 1024;
        int suffixes = 1;
        strtol_error overflow = LONGINT_OK;

        if (std::strchr(valid_suffixes, **p) == nullptr) {
            *val = tmp;
            return static_cast<strtol_error>(err | LONGINT_INVALID_SUFFIX_CHAR);
        }
        if (std::strchr(valid_suffixes, '0') != nullptr)
            suffix_shape(*p, &base, &suffixes);
        if (!scale_by_letter(&tmp, **p, base, &overflow)) {
            *val = tmp;
            return static_cast<strtol_error>(err | LONGINT_INVALID_SUFFIX_CHAR);
        }

        err |= overflow;
        *p += suffixes;
        if (**p != '\0')
            err |= LONGINT_INVALID_SUFFIX_CHAR;
    }

    *val = tmp;
    return static_cast<strtol_error>(err);
}

} // namespace xstrtol_impl
