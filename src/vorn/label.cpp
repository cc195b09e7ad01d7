// The writer that keeps lines whole between files. The hold costs no memory and loses nothing
// when the run is stopped: an incomplete line stays in its file until it is complete, too long,
// or held for too long, and is then copied as it would have been.
#include "src/vorn/label.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/quotearg.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/settings.hpp"

namespace {

// The label of the file whose data is written now, and which one it is: a new one each time the
// file changes, so that two operands of the same name still end each other's lines.
std::string label;
unsigned long label_number = 0;
// Whether the output stands within a line, and whose label that line started with.
bool within_line = false;
unsigned long line_label_number = 0;

} // namespace

bool keeps_lines_whole(std::size_t n_files) {
    return (settings.print_headers || settings.label_lines) && n_files > 1;
}

void label_from_here(const char *pretty_filename) {
    // Anyone who can create a file in a log directory chooses its name: it must not move the
    // cursor, end the line or turn the text around.
    label = quote_if_unsafe(pretty_filename);
    label += ':';
    label_number++;
}

namespace {

// Labelled output is put together here and handed to stdio in large pieces: a call of fwrite for
// each label and each line cost more than the copy.
struct Gathered {
    static constexpr std::size_t size = std::size_t{64} * 1024;
    char bytes[size];
    std::size_t used = 0;

    [[nodiscard]] bool flush() {
        const std::size_t n = used;
        used = 0;
        return n == 0 || fwrite_unlocked(bytes, 1, n, stdout) == n;
    }
    [[nodiscard]] bool put(const char *p, std::size_t n) {
        if (n > size - used) {
            if (!flush())
                return false;
            if (n >= size)
                return fwrite_unlocked(p, 1, n, stdout) == n;
        }
        std::memcpy(bytes + used, p, n);
        used += n;
        return true;
    }
};

Gathered gathered;

} // namespace

bool write_labelled(const char *buffer, std::size_t n_bytes) {
    if (n_bytes == 0)
        return true;
    if (within_line && line_label_number != label_number) {
        if (!gathered.put("\n", 1))
            return false;
        within_line = false;
    }
    const char *p = buffer;
    const char *const end = buffer + n_bytes;
    while (p < end) {
        if (!within_line) {
            if (!gathered.put(label.data(), label.size()))
                return false;
            within_line = true;
            line_label_number = label_number;
        }
        const auto *nl =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char *const stop = nl == nullptr ? end : nl + 1;
        if (!gathered.put(p, static_cast<std::size_t>(stop - p)))
            return false;
        within_line = nl == nullptr;
        p = stop;
    }
    // Nothing stays here between calls: what else goes to standard output comes after it.
    return gathered.flush();
}

off_t labels_reach_input(off_t read_pos) {
    return settings.label_lines ? -1 : read_pos;
}

void reset_labels() {
    label.clear();
    label_number = 0;
    within_line = false;
    line_label_number = 0;
}

std::uintmax_t whole_lines(int fd, off_t from, off_t size, Line_hold *hold) {
    const auto all = static_cast<std::uintmax_t>(size - from);
    hold->held_size = -1;
    if (!hold->allowed)
        return all;
    // The end of the data that could be held, read without moving the copy's offset.
    static char end_bytes[LONGEST_HELD_LINE];
    const off_t length = size - from < LONGEST_HELD_LINE ? size - from : LONGEST_HELD_LINE;
    const off_t start = size - length;
    const ssize_t n = pread(fd, end_bytes, static_cast<std::size_t>(length), start);
    if (n != length)
        return all;
    if (end_bytes[length - 1] == '\n')
        return all;
    const void *nl = memrchr(end_bytes, '\n', static_cast<std::size_t>(length));
    // An incomplete line longer than can be held goes out as it is.
    if (nl == nullptr && size - from > LONGEST_HELD_LINE)
        return all;
    hold->held_size = size;
    if (nl == nullptr)
        return 0;
    return static_cast<std::uintmax_t>(start + (static_cast<const char *>(nl) - end_bytes) + 1 -
                                       from);
}
