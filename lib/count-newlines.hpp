// Counting the newline bytes of a block of memory, for readers that count lines in bulk.
#pragma once

#include <cstddef>

// The number of newline bytes among the n bytes at p.
[[nodiscard]] std::size_t count_newlines(const char *p, std::size_t n);
