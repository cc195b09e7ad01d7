// The copy of the rest of a descriptor to standard output, and the block sizes of every read
// path. Bulk copies are moved by the kernel where it can.
#pragma once

#include <cstddef>
#include <cstdint>

// The block of the backward scan's first read and of one read in the blocking follow loop.
constexpr std::size_t BUFSIZE = 1024;

// The block of the bulk paths: the copies where the kernel cannot move the data itself, the skips,
// the stream reads and the backward scan once it grows. Measured on page-cached files: larger
// blocks gained nothing, smaller ones cost system calls.
constexpr std::size_t COPY_BUFSIZE = std::size_t{128} * 1024;

// dump_remainder's special counts: copy to the end of the data, or the data of one read.
constexpr std::uintmax_t DUMP_TO_END = UINTMAX_MAX;
constexpr std::uintmax_t DUMP_ONE_READ = UINTMAX_MAX - 1;

// Copies from fd's current offset to standard output: at most n_bytes, or to the end of the
// data (DUMP_TO_END), or the data of one read of at most BUFSIZE (DUMP_ONE_READ); returns the
// bytes copied, and fd's offset ends just after them. Stops quietly when a non-blocking fd has
// nothing more now; any other read error ends the run. Bulk copies are moved by the kernel where
// it can, after standard output's buffer has been flushed, so that the order of the output holds.
[[nodiscard]] std::uintmax_t dump_remainder(const char *pretty_filename, int fd,
                                            std::uintmax_t n_bytes);

// dump_remainder(DUMP_TO_END) for the first output, which must deliver the whole input: where a
// read would block (standard input left non-blocking by the caller), it waits for more.
[[nodiscard]] std::uintmax_t copy_to_end(const char *pretty_filename, int fd);

// copy_to_end limited to n_bytes (which is never one of the special counts).
[[nodiscard]] std::uintmax_t copy_bytes(const char *pretty_filename, int fd,
                                        std::uintmax_t n_bytes);
