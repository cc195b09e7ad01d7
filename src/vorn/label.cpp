// The writer that keeps lines whole between files. The hold costs no memory and loses nothing
// when the run is stopped: an incomplete line stays in its file until it is complete, too long,
// or held for too long, and is then copied as it would have been.
#include "src/vorn/label.hpp"

#include <unistd.h>

#include <cstring>

#include "src/vorn/copy.hpp"

std::uintmax_t whole_lines(int fd, off_t from, off_t size, Line_hold *hold) {
    const auto all = static_cast<std::uintmax_t>(size - from);
    hold->held_size = -1;
    if (!hold->allowed)
        return all;
    // The tail that could be held, read without moving the copy's offset.
    static char tail[LONGEST_HELD_LINE];
    const off_t length = size - from < LONGEST_HELD_LINE ? size - from : LONGEST_HELD_LINE;
    const off_t start = size - length;
    const ssize_t n = pread(fd, tail, static_cast<std::size_t>(length), start);
    if (n != length)
        return all;
    if (tail[length - 1] == '\n')
        return all;
    const void *nl = memrchr(tail, '\n', static_cast<std::size_t>(length));
    // An incomplete line longer than can be held goes out as it is.
    if (nl == nullptr && size - from > LONGEST_HELD_LINE)
        return all;
    hold->held_size = size;
    if (nl == nullptr)
        return 0;
    return static_cast<std::uintmax_t>(start + (static_cast<const char *>(nl) - tail) + 1 - from);
}
