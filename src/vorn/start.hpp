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

// Skips n_lines newline-terminated lines by reading (none, without a read, when n_lines is 0),
// writes what follows them in the last block read and adds every byte read to *read_pos. A read
// error is reported ("error reading %s") and nothing is written; requires fd open for reading.
[[nodiscard]] Skip_result start_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                                      std::uintmax_t *read_pos);
// start_lines for n_bytes bytes.
[[nodiscard]] Skip_result start_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                                      std::uintmax_t *read_pos);

// Skips n_bytes of the regular file fd (stats its status) with one seek and sets *read_pos to the
// start: input_ended when it lies at or past the end, with fd's offset left at or past the end
// too (at the end when the file system refuses a start beyond its largest offset; *read_pos is
// then at most that offset). Requires n_bytes to fit off_t; any other failed seek ends the run.
[[nodiscard]] Skip_result start_bytes_by_seeking(const char *pretty_filename, int fd,
                                                 std::uintmax_t n_bytes, const struct stat &stats,
                                                 std::uintmax_t *read_pos);
