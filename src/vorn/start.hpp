// Skipping the first lines or bytes of an input by reading them, for output that starts at a
// given line or byte. The part of the last block read that follows the skipped units is written
// at once, so that the caller's copy of the rest starts at the descriptor's offset. Every byte
// read is added to the read position.
#pragma once

#include <cstdint>

enum class Skip_result : int {
    complete = 0,     // the rest of the block is written; copy the rest of the input
    input_ended = -1, // the input ended before the starting point; nothing written
    read_failed = 1,  // "error reading %s" has been reported
};

// Skips n_lines newline-terminated lines (none when n_lines is 0, without reading).
[[nodiscard]] Skip_result start_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                                      std::uintmax_t *read_pos);
// Skips n_bytes bytes.
[[nodiscard]] Skip_result start_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                                      std::uintmax_t *read_pos);
