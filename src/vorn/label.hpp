// The writer that keeps lines whole between files: while more than one file is followed with
// headers, the incomplete last line of a regular file's new data stays unread in the file, held
// for a while, so that another file's header never cuts it; what goes out of each file is the
// same bytes in the same order.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The longest incomplete line held: a longer one goes out as it is.
constexpr off_t LONGEST_HELD_LINE = off_t{64} * 1024;

// One record's hold, kept by the follow loop: allowed says whether its incomplete last line may be
// held this turn; held_size is the size of the file when the turn held one (-1 when it held none).
struct Line_hold {
    bool allowed = false;
    off_t held_size = -1;
};

// How many of the size - from bytes at offset from of fd to copy now: all of them unless the hold
// is allowed, the data ends without a newline and the incomplete line is no longer than
// LONGEST_HELD_LINE; then those up to the last newline (perhaps none), and hold->held_size is set
// to size. A read that fails copies all, for the copy to report. Requires from < size.
[[nodiscard]] std::uintmax_t whole_lines(int fd, off_t from, off_t size, Line_hold *hold);
