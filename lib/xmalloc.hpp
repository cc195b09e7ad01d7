// Allocation that never returns null for a non-zero request: exhaustion calls xalloc_die.
#pragma once

#include <cstddef>

#include "lib/xalloc-die.hpp"

[[nodiscard]] void *xmalloc(std::size_t n);
// An array of n elements of s bytes; a product that overflows counts as exhaustion.
[[nodiscard]] void *xnmalloc(std::size_t n, std::size_t s);
[[nodiscard]] char *xcharalloc(std::size_t n);
// As realloc; with n 0 and p not null, frees p and returns null.
[[nodiscard]] void *xrealloc(void *p, std::size_t n);
