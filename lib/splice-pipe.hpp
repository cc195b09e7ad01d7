// A transfer from a file through a pipe that the process owns: the input's pages go into the
// pipe without a copy, and each move out of it is one write of the length the caller chooses,
// which the kernel's own transfers (with a pipe of their own) do not let it choose. What it buys:
// a long copy whose offsets cannot line up copies its data once instead of twice, with every
// write ending on one of the output's boundaries. The only module that writes a Splice_pipe's
// ends and count.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The refusals in a row without progress (interruptions) after which a move gives up with the
// last error, so that the caller's plain reads take over: no real pipe refuses that often, and
// one that always did would otherwise be retried for ever.
constexpr int SPLICE_REFUSALS_MAX = 16;

// The two ends of the pipe and the bytes it holds, which have left the input and not yet reached
// the output. Closed: both ends -1.
struct Splice_pipe {
    int read_end = -1;
    int write_end = -1;
    std::size_t held = 0;
};

// Opens the pipe, both ends on descriptors above 2, and makes it hold at least capacity bytes.
// False, with errno set and nothing left open, when the system gives no pipe or no such capacity.
[[nodiscard]] bool open_splice_pipe(Splice_pipe *p, std::size_t capacity);

// Closes both ends; what the pipe still held is dropped.
void close_splice_pipe(Splice_pipe *p);

// Closes the write end, so that reading the pipe comes to an end after what it holds.
void close_write_end(Splice_pipe *p);

// Whether the pipe has a free slot now, asked without waiting: 1 yes, 0 no, -1 with errno set
// when the system cannot tell.
[[nodiscard]] int splice_pipe_has_room(const Splice_pipe &p);

// Moves up to count bytes from in_fd's current offset into the pipe, advancing that offset as a
// read would. Returns the bytes moved (added to held), 0 at the end of the input, or -1 with errno
// set when the kernel refuses the input or the transfer fails. Never waits for room: this process
// is the pipe's only reader, so a pipe without a free slot is -1 with EAGAIN. Each piece moved
// takes a slot however short it is (a file read at its growing end gives short ones), so a pipe
// can run out of slots long before it holds its capacity.
[[nodiscard]] ssize_t splice_in(Splice_pipe *p, int in_fd, std::size_t count);

// Writes up to count of the bytes held (at most held) to out_fd in one call, at its offset.
// Returns the bytes written (taken from held), or -1 with errno set. Interruptions are retried up
// to SPLICE_REFUSALS_MAX times in a row, also by splice_in, tee_splice_pipe and
// drain_splice_pipe.
[[nodiscard]] ssize_t splice_out(Splice_pipe *p, int out_fd, std::size_t count);

// Copies what from holds into to, leaving it in from, and never waits for room in to. Returns the
// bytes copied (added to to->held; fewer than from.held where to lacks room), or -1 with errno.
[[nodiscard]] ssize_t tee_splice_pipe(const Splice_pipe &from, Splice_pipe *to);

// Reads up to count of the bytes held into buf, for a caller that must write them another way.
// Returns the bytes read (taken from held), or -1 with errno set.
[[nodiscard]] ssize_t drain_splice_pipe(Splice_pipe *p, char *buf, std::size_t count);
