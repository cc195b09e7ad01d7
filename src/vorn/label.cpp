// The writer that keeps lines whole between files. The hold costs no memory and loses nothing
// when the run is stopped: an incomplete line stays in its file until it is complete, too long,
// or held for too long, and is then copied as it would have been.
#include "src/vorn/label.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "lib/wait-ready.hpp"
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

// Labelled output is put together here in large blocks: a call of fwrite for each label and each
// line cost more than the copy, and blocks handed to stdio went out in pieces of its buffer. A
// block of at least BUFSIZ goes to descriptor 1 in one write, after what stdio holds; a smaller
// one goes to stdio, which gathers the small pieces of many turns, as for all other output.
struct Gathered {
    static constexpr std::size_t size = std::size_t{256} * 1024;
    char bytes[size];
    std::size_t used = 0;

    [[nodiscard]] static bool send(const char *p, std::size_t n) {
        if (n < BUFSIZ)
            return fwrite_unlocked(p, 1, n, stdout) == n;
        return std::fflush(stdout) == 0 && write_waiting(STDOUT_FILENO, p, n) == n;
    }
    [[nodiscard]] bool flush() {
        const std::size_t n = used;
        used = 0;
        return n == 0 || send(bytes, n);
    }
    [[nodiscard]] bool put(const char *p, std::size_t n) {
        if (n > size - used) {
            if (!flush())
                return false;
            if (n >= size)
                return send(p, n);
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

namespace {

// Where whole_lines reads: all the new data when it is short enough, else the end of it.
char new_data[ALIGNED_BUFSIZE];

// Of n_new bytes whose last length ones are at end_bytes (all of them, or at least
// LONGEST_HELD_LINE): how many to copy now, those up to the last newline when the last line is
// incomplete and short enough to hold (*held then set), else all.
std::uintmax_t up_to_last_newline(const char *end_bytes, std::size_t length, std::uintmax_t n_new,
                                  bool *held) {
    *held = false;
    if (end_bytes[length - 1] == '\n')
        return n_new;
    const std::size_t look = std::min(length, static_cast<std::size_t>(LONGEST_HELD_LINE));
    const char *const end = end_bytes + length;
    const void *nl = memrchr(end - look, '\n', look);
    // An incomplete line longer than can be held goes out as it is.
    if (nl == nullptr && n_new > static_cast<std::uintmax_t>(LONGEST_HELD_LINE))
        return n_new;
    *held = true;
    if (nl == nullptr)
        return 0;
    return n_new - static_cast<std::uintmax_t>(end - (static_cast<const char *>(nl) + 1));
}

} // namespace

std::uintmax_t whole_lines(int fd, off_t from, off_t size, Line_hold *hold, Read_already *already) {
    const auto all = static_cast<std::uintmax_t>(size - from);
    hold->held_size = -1;
    *already = {};
    if (!hold->allowed)
        return all;
    bool held;
    // With labels every byte of the copy is read anyway, and all that fits is read here once.
    // Without, only what the copy would read itself: from COPY_BUFSIZE on the kernel copies the
    // data unread, and only the end that could be held is looked at.
    const std::uintmax_t once = settings.label_lines ? sizeof new_data : COPY_BUFSIZE - 1;
    if (all <= once) {
        const std::size_t n = safe_read(fd, new_data, static_cast<std::size_t>(all));
        if (n == SAFE_READ_ERROR)
            return all;
        *already = {new_data, n};
        // A file cut short meanwhile leaves the rest to the copy, which takes what it finds.
        if (n < all)
            return all;
        const std::uintmax_t count = up_to_last_newline(new_data, n, all, &held);
        if (!held)
            return all;
        // The held line stays in the file, where the copy's offset goes back to. Should that
        // fail, it goes out now, since it has been read.
        const off_t kept_end = from + static_cast<off_t>(count);
        if (lseek(fd, kept_end, SEEK_SET) != kept_end)
            return all;
        already->n = static_cast<std::size_t>(count);
        hold->held_size = size;
        return count;
    }
    // The end of the data that could be held, read without moving the copy's offset.
    static_assert(COPY_BUFSIZE > LONGEST_HELD_LINE,
                  "data not read at once is longer than a held line");
    const off_t length = LONGEST_HELD_LINE;
    const ssize_t n = pread(fd, new_data, static_cast<std::size_t>(length), size - length);
    if (n != length)
        return all;
    const std::uintmax_t count =
        up_to_last_newline(new_data, static_cast<std::size_t>(length), all, &held);
    if (held)
        hold->held_size = size;
    return count;
}
