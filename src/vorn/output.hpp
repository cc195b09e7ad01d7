// The output primitives that every printing and following stage shares: the checked write of
// file data to standard output, header lines, the copy of the rest of a descriptor, the report of
// a failed read, and a seek whose failure ends the run. Calls nothing but the support library.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Every read buffer is this big.
constexpr std::size_t BUFSIZE = 1024;

// dump_remainder's special counts: copy to the end of the data, or the data of one read.
constexpr std::uintmax_t DUMP_TO_END = UINTMAX_MAX;
constexpr std::uintmax_t DUMP_ONE_READ = UINTMAX_MAX - 1;

// Writes n_bytes of file data to standard output. Losing any of it ("write error") ends the run.
void xwrite_stdout(const char *buffer, std::size_t n_bytes);

// "==> NAME <==" on standard output, after an empty line unless it is the first header of the
// run. A failed write shows at exit.
void write_header(const char *pretty_filename);

// Copies from fd's current offset to standard output: at most n_bytes, or to the end of the
// data (DUMP_TO_END), or the data of one read (DUMP_ONE_READ); returns the bytes copied. Stops
// quietly when a non-blocking fd has nothing more now; any other read error ends the run.
[[nodiscard]] std::uintmax_t dump_remainder(const char *pretty_filename, int fd,
                                            std::uintmax_t n_bytes);

// dump_remainder(DUMP_TO_END) for the first output, which must deliver the whole input: where a
// read would block (standard input left non-blocking by the caller), it waits for more.
[[nodiscard]] std::uintmax_t copy_to_end(const char *pretty_filename, int fd);

// lseek, returning the new offset; a failure is reported with the requested offset and ends
// the run.
off_t xlseek(int fd, off_t offset, int whence, const char *filename);

// "error reading %s" with the quoted name and errno; the run goes on.
void report_read_error(const char *pretty_filename);
