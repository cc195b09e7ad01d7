// Matching an argument against a list of keywords, exactly or by unambiguous prefix, and
// reporting a bad one with the list of valid keywords.
#pragma once

#include <cstddef>

using argmatch_exit_fn = void (*)();

// Index of the match, -1 when nothing matches, -2 when ambiguous. vallist may be null.
std::ptrdiff_t argmatch(const char *arg, const char *const *arglist, const void *vallist,
                        std::size_t valsize);
// problem -1: invalid; anything else: ambiguous.
void argmatch_invalid(const char *context, const char *value, std::ptrdiff_t problem);
void argmatch_valid(const char *const *arglist, const void *vallist, std::size_t valsize);
// Returns the index of the match; on failure reports, lists the keywords and calls exit_fn
// (returning -1 should it return).
std::ptrdiff_t __xargmatch_internal(const char *context, const char *arg,
                                    const char *const *arglist, const void *vallist,
                                    std::size_t valsize, argmatch_exit_fn exit_fn);
const char *argmatch_to_argument(const void *value, const char *const *arglist, const void *vallist,
                                 std::size_t valsize);
