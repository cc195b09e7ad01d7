// Parsing of unsigned counts with optional multiplier suffixes. Reports through a result code
// and never prints.
#pragma once

#include <cstdint>

enum strtol_error {
    LONGINT_OK = 0,
    LONGINT_OVERFLOW = 1,
    LONGINT_INVALID_SUFFIX_CHAR = 2,
    LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW = LONGINT_INVALID_SUFFIX_CHAR | LONGINT_OVERFLOW,
    LONGINT_INVALID = 4,
};

// s: the text; ptr (may be null): receives the end of the parse; val: the value (not stored on
// LONGINT_INVALID); valid_suffixes (may be null): the suffix letters the caller accepts.
[[nodiscard]] strtol_error xstrtoumax(const char *s, char **ptr, int strtol_base,
                                      std::uintmax_t *val, const char *valid_suffixes);
[[nodiscard]] strtol_error xstrtoul(const char *s, char **ptr, int strtol_base, unsigned long *val,
                                    const char *valid_suffixes);
