// The skips of output that starts at a given line or byte: by reading, or, for the bytes of a
// regular file, by one seek. After a complete skip the caller copies the rest of the input from
// the descriptor's offset; the read position that each skip leaves is an absolute offset.
#pragma once

#include <sys/stat.h>

#include <cstdint>

enum class Skip_result : int {
    complete = 0,     // the rest of the block is written; copy the rest of the input
    input_ended = -1, // the input ended before the starting point; nothing written
    read_failed = 1,  // "error reading %s" has been reported
};

// Skips n_lines newline-terminated lines by reading (none when n_lines is 0, without reading)
// and writes what follows them in the last block read; every byte read is added to *read_pos.
// A read error is reported, and nothing is written.
[[nodiscard]] Skip_result start_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                                      std::uintmax_t *read_pos);
// The same for n_bytes bytes.
[[nodiscard]] Skip_result start_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                                      std::uintmax_t *read_pos);

// Skips n_bytes of the regular file fd (stats its status) with one seek from its offset and sets
// *read_pos to where the output starts; requires n_bytes to fit off_t. A start at or past the end
// is input_ended and leaves the offset at or past the end: at the start when the file system
// takes the seek, else at the end, while *read_pos is the start (at most the largest offset), so
// that following sees the file as shorter either way. Any other failed seek ends the run.
[[nodiscard]] Skip_result start_bytes_by_seeking(const char *pretty_filename, int fd,
                                                 std::uintmax_t n_bytes, const struct stat &stats,
                                                 std::uintmax_t *read_pos);
