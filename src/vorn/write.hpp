// The write primitives that every printing and following stage shares: the checked write of
// file data to standard output, header lines and the run's header state, the waited reads of the
// first output, the report of a failed read, and a seek whose failure ends the run. Calls nothing
// but the support library.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Makes standard output's stream one whose writes wait (poll) where descriptor 1 would block, as
// when another process made a shared pipe non-blocking, so that only a real failure reaches the
// stream, whose closing closes descriptor 1. Requires that nothing has been written to it yet.
void make_stdout_wait();

// Lets standard output, when it is a pipe, hold WIDE_PIPE_SIZE bytes (lib/widen-pipe), so that
// long or busy output does not wait for the reader at every 64 KiB.
void widen_stdout();

// Writes the n_bytes of file data at buffer to standard output. Losing any of it ("write error")
// ends the run.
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

// Where the output of the file named pretty_filename starts after another file's: its header with
// headers, the start of its label with labels (label_from_here), else nothing.
void announce_file(const char *pretty_filename);

// The bytes that write_header would write now.
[[nodiscard]] std::size_t header_length(const char *pretty_filename);

// lseek, returning the new offset; a failure is reported with the requested offset and ends
// the run. Requires whence to be SEEK_SET, SEEK_CUR or SEEK_END.
off_t xlseek(int fd, off_t offset, int whence, const char *filename);

// "error reading %s" with the quoted name and errno; the run goes on.
void report_read_error(const char *pretty_filename);

// State of the output that spans all files of the run: only the very first header goes without
// an empty line before it, also when the follow loop writes it.
struct Output_state {
    bool first_file = true;
};

extern Output_state output_state;
