// The output primitives that every printing and following stage shares: the checked write of
// file data to standard output, header lines, the copy of the rest of a descriptor, the report of
// a failed read, and a seek whose failure ends the run. Calls nothing but the support library.
#pragma once

#include <sys/types.h>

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

// Writes n_bytes of file data to standard output. Losing any of it ("write error") ends the run.
void xwrite_stdout(const char *buffer, std::size_t n_bytes);

// "write error" with errno; ends the run. Every lost write of file data is reported here.
[[noreturn]] void write_failed();

// safe_read for the first output, which must deliver the whole input: where a read would block
// (an input left non-blocking by the caller), it waits with poll until data or the end comes. A
// failed poll (other than an interruption) is returned as the read's error, with its errno.
[[nodiscard]] std::size_t first_output_read(int fd, void *buf, std::size_t count);

// first_output_read at an absolute offset, leaving fd's own offset where it was.
[[nodiscard]] std::size_t first_output_pread(int fd, void *buf, std::size_t count, off_t offset);

// "==> NAME <==" on standard output, after an empty line unless it is the first header of the
// run. A failed write shows at exit.
void write_header(const char *pretty_filename);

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

// lseek, returning the new offset; a failure is reported with the requested offset and ends
// the run.
off_t xlseek(int fd, off_t offset, int whence, const char *filename);

// "error reading %s" with the quoted name and errno; the run goes on.
void report_read_error(const char *pretty_filename);
