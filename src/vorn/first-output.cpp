// The first output of one operand and the choice of how its part is found: from a starting unit,
// by seeking in a regular file, or else as a stream.
#include "src/vorn/first-output.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/open-safer.hpp"
#include "lib/quotearg.hpp"
#include "lib/safe-read.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/seekable.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/start.hpp"
#include "src/vorn/stream.hpp"
#include "src/vorn/write.hpp"

namespace {

constexpr off_t OFF_T_MAX = std::numeric_limits<off_t>::max();

void report_stat_failure(const char *pretty_filename, int fstat_errno) {
    error(0, fstat_errno, _("cannot fstat %s"), quote(pretty_filename));
}

// The status that decides how an input is read; a failure is reported and fails this file only.
bool stat_input(const char *pretty_filename, int fd, struct stat *stats) {
    if (fstat(fd, stats) == 0)
        return true;
    report_stat_failure(pretty_filename, errno);
    return false;
}

// After a skip: the rest of the input, or the skip's own verdict.
bool finish_from_start(Skip_result skipped, const char *pretty_filename, int fd,
                       std::uintmax_t *read_pos) {
    if (skipped != Skip_result::complete)
        return skipped == Skip_result::input_ended;
    *read_pos += copy_to_end(pretty_filename, fd);
    return true;
}

// When following, leaves the record open or closed as the outcome says; else closes a file
// opened by name. Returns the file's final verdict. input is the status that chose the output's
// path, when it could be taken.
bool settle_record(File_spec *f, Fd_owner fd, bool ok, std::uintmax_t read_pos,
                   const struct stat *input, std::uintmax_t n_units) {
    const bool is_stdin = is_stdin_name(f->name);
    if (!settings.forever) {
        if (is_stdin) {
            (void)fd.release();
        } else if (close(fd.release()) != 0) {
            report_read_error(pretty_name(f));
            ok = false;
        }
        return ok;
    }

    struct stat stats;
    const bool output_ok = ok;
    bool give_up = false;
    f->errnum = ok ? 0 : -1;
    const bool stats_known = fstat(fd.get(), &stats) == 0;
    if (!stats_known) {
        const int fstat_errno = errno;
        ok = false;
        f->errnum = fstat_errno;
        error(0, fstat_errno, _("error reading %s"), quote(pretty_name(f)));
    } else if (!is_followable_type(stats.st_mode)) {
        error(0, 0, _("%s: cannot follow end of this type of file; giving up on this name"),
              quote_if_unsafe(pretty_name(f)));
        ok = false;
        f->errnum = -1;
        give_up = true;
    }

    if (!ok) {
        // What reopening needs to know the file when it comes back: its identity, from whichever
        // status was taken, and where its output stopped: the read position, so that nothing
        // written is copied again; or, when the output failed before a regular file's part went
        // out, the part it still owes. Any other input goes on with what it delivers next.
        const struct stat *known = stats_known ? &stats : input;
        if (known != nullptr) {
            f->dev = known->st_dev;
            f->ino = known->st_ino;
            f->size = output_ok ? static_cast<off_t>(read_pos) : known->st_size;
            f->part_owed = !output_ok && S_ISREG(known->st_mode);
            f->owed_units = n_units;
        }
        fd.close_reporting(pretty_name(f));
        f->fd = -1;
        // Standard input cannot be opened again: there is nothing to wait for, and its failure
        // has been reported and counted already.
        f->ignore = give_up || is_stdin;
    } else {
        record_open_fd(f, fd.release(), static_cast<off_t>(read_pos), &stats,
                       is_stdin ? Read_mode::undetermined : Read_mode::blocking);
    }
    return ok;
}

// A file given up before its output: closed (standard input is left to the driver) and, when
// following, never looked at again.
void give_up_before_output(File_spec *f, Fd_owner fd) {
    if (settings.forever) {
        f->fd = -1;
        f->errnum = -1;
        f->ignore = true;
    }
    fd.close_reporting(pretty_name(f));
}

// The read position of an input read from where it stands: a regular file's offset; 0 for any
// other input, whose position then counts the bytes consumed.
std::uintmax_t offset_of_input(int fd, const struct stat &stats) {
    const off_t pos = S_ISREG(stats.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
    return pos < 0 ? 0 : static_cast<std::uintmax_t>(pos);
}

// vorn_lines once the input's status is known.
bool lines_of(const char *pretty_filename, int fd, std::uintmax_t n_lines, const struct stat &stats,
              std::uintmax_t *read_pos) {
    // Lines are always skipped by reading, also in a regular file.
    if (settings.from_start) {
        *read_pos = offset_of_input(fd, stats);
        return finish_from_start(start_lines(pretty_filename, fd, n_lines, read_pos),
                                 pretty_filename, fd, read_pos);
    }

    // A regular file whose offset is at or past its end, or that reports no size although it
    // yields data, is read as a stream from where it stands.
    off_t start_pos = -1;
    off_t end_pos = -1;
    if (S_ISREG(stats.st_mode) && (start_pos = lseek(fd, 0, SEEK_CUR)) != -1 &&
        !settings.presume_input_pipe && start_pos < (end_pos = lseek(fd, 0, SEEK_END)))
        return file_lines(pretty_filename, fd, n_lines, start_pos, end_pos, read_pos);

    // The SEEK_END above may have moved the offset.
    if (!settings.presume_input_pipe && start_pos != -1)
        xlseek(fd, start_pos, SEEK_SET, pretty_filename);
    *read_pos = start_pos < 0 ? 0 : static_cast<std::uintmax_t>(start_pos);
    return stream_lines(pretty_filename, fd, n_lines, read_pos);
}

// vorn_bytes once the input's status is known.
bool bytes_of(const char *pretty_filename, int fd, std::uintmax_t n_bytes, const struct stat &stats,
              std::uintmax_t *read_pos) {
    const bool regular = !settings.presume_input_pipe && S_ISREG(stats.st_mode);
    const bool seekable = regular && n_bytes <= static_cast<std::uintmax_t>(OFF_T_MAX);

    if (settings.from_start) {
        // May go past the end of the file; following then sees a truncation.
        if (seekable)
            return finish_from_start(
                start_bytes_by_seeking(pretty_filename, fd, n_bytes, stats, read_pos),
                pretty_filename, fd, read_pos);
        *read_pos = offset_of_input(fd, stats);
        return finish_from_start(start_bytes(pretty_filename, fd, n_bytes, read_pos),
                                 pretty_filename, fd, read_pos);
    }

    // No regular file holds more bytes than the largest offset, so a larger count asks for all
    // of it from where the input began: copied as it is read rather than kept in memory first.
    if (regular && !seekable) {
        const off_t start_pos = lseek(fd, 0, SEEK_CUR);
        if (0 <= start_pos) {
            *read_pos = static_cast<std::uintmax_t>(start_pos);
            *read_pos += copy_to_end(pretty_filename, fd);
            return true;
        }
    }

    // A regular file that reports no size may still yield data (kernel files): its end offset
    // says nothing, and some of them refuse the seek to it. Read it as a stream.
    if (!seekable || stats.st_size == 0) {
        *read_pos = offset_of_input(fd, stats);
        return stream_bytes(pretty_filename, fd, n_bytes, read_pos);
    }

    return file_bytes(pretty_filename, fd, n_bytes, read_pos);
}

// The part of fd that the settings select, once its status is known.
bool part_of(const char *pretty_filename, int fd, std::uintmax_t n_units, const struct stat &stats,
             std::uintmax_t *read_pos) {
    if (settings.count_lines)
        return lines_of(pretty_filename, fd, n_units, stats, read_pos);
    return bytes_of(pretty_filename, fd, n_units, stats, read_pos);
}

// One buffer for the scans below, which never nest.
char scan_buffer[COPY_BUFSIZE];

// The start of the last n_lines lines of [in_pos, end), where it lies at or beyond floor; else an
// offset below floor (in_pos, where the lines reach back that far). -1 when a read fails.
off_t last_lines_start(int fd, std::uintmax_t n_lines, off_t in_pos, off_t end, off_t floor) {
    if (n_lines == 0)
        return end;
    const off_t low = std::max(in_pos, floor - 1);
    bool last_byte = true;
    for (off_t pos = end; low < pos;) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<off_t>(pos - low, static_cast<off_t>(sizeof scan_buffer)));
        pos -= static_cast<off_t>(n);
        if (safe_pread(fd, scan_buffer, n, pos) != n)
            return -1;
        // A final line without a newline is one of the lines.
        if (last_byte && scan_buffer[n - 1] != '\n')
            n_lines--;
        last_byte = false;
        for (std::size_t k = n; k > 0;) {
            const void *nl = memrchr(scan_buffer, '\n', k);
            if (nl == nullptr)
                break;
            k = static_cast<std::size_t>(static_cast<const char *>(nl) - scan_buffer);
            if (n_lines == 0)
                return pos + static_cast<off_t>(k) + 1;
            n_lines--;
        }
    }
    return low;
}

// Where the skip of n_lines lines from in_pos ends, where that is below floor; else an offset at
// or beyond floor (the end, where the file holds fewer lines). -1 when a read fails.
off_t skipped_lines_end(int fd, std::uintmax_t n_lines, off_t in_pos, off_t end, off_t floor) {
    if (n_lines == 0)
        return in_pos;
    const off_t high = std::min(end, floor);
    for (off_t pos = in_pos; pos < high;) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<off_t>(high - pos, static_cast<off_t>(sizeof scan_buffer)));
        if (safe_pread(fd, scan_buffer, n, pos) != n)
            return -1;
        const char *p = scan_buffer;
        const char *const block_end = scan_buffer + n;
        while (const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(block_end - p))) {
            p = static_cast<const char *>(nl) + 1;
            if (--n_lines == 0)
                return pos + (p - scan_buffer);
        }
        pos += static_cast<off_t>(n);
    }
    return high;
}

// Where this regular file's own data begins to go out, in the terms of the two scans above: exact
// at or beyond floor, below floor where it begins below it. -1 when that cannot be told.
off_t part_start(int fd, const struct stat &input, std::uintmax_t n_units, off_t in_pos,
                 off_t floor) {
    const off_t end = input.st_size;
    if (settings.count_lines) {
        if (settings.from_start)
            return skipped_lines_end(fd, n_units, in_pos, end, floor);
        return in_pos < end ? last_lines_start(fd, n_units, in_pos, end, floor) : in_pos;
    }
    if (settings.from_start) {
        // A seek may go past the end; a skip by reading stops there.
        const off_t skip = n_units < static_cast<std::uintmax_t>(OFF_T_MAX - in_pos)
                               ? static_cast<off_t>(n_units)
                               : OFF_T_MAX - in_pos;
        const bool seeks = !settings.presume_input_pipe;
        return seeks ? in_pos + skip : std::min(in_pos + skip, std::max(in_pos, end));
    }
    if (end <= in_pos || static_cast<std::uintmax_t>(end - in_pos) <= n_units)
        return in_pos;
    return end - static_cast<off_t>(n_units);
}

// Whether copying this input would feed it its own output without end: it is the regular file
// that standard output writes to, the copy goes on to the input's end (from a starting unit, a
// byte count beyond any offset, or following), and what is written lands where the input is
// still to be read: appended, or ahead of where this file's data begins, counting what the
// stream holds and the header, so that the verdict does not depend on when the stream was last
// flushed. A copy that starts where it writes rewrites the bytes it reads. The last part of a
// file written once into itself is left alone. With labels, every copy to the end that has data
// feeds itself. When standard output's state cannot be taken, the copy goes ahead.
bool feeds_itself(const char *pretty_filename, int fd, const struct stat &input,
                  std::uintmax_t n_units) {
    const bool copies_to_end = settings.forever || settings.from_start ||
                               (!settings.count_lines && !settings.presume_input_pipe &&
                                n_units > static_cast<std::uintmax_t>(OFF_T_MAX));
    struct stat output;
    if (!copies_to_end || !S_ISREG(input.st_mode) || fstat(STDOUT_FILENO, &output) != 0 ||
        output.st_dev != input.st_dev || output.st_ino != input.st_ino)
        return false;
    const int out_flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (out_flags >= 0 && (out_flags & O_APPEND) != 0)
        return true;
    const off_t out_pos = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const off_t in_pos = lseek(fd, 0, SEEK_CUR);
    if (out_pos < 0 || in_pos < 0)
        return false;
    if (in_pos < out_pos)
        return true;
    // Labels make the output grow faster than the input is read: written anywhere in the file, it
    // reaches what is still to be read.
    if (settings.label_lines)
        return settings.forever || part_start(fd, input, n_units, in_pos, 0) < input.st_size;
    const off_t lands_at =
        output_offset_after(settings.print_headers ? header_length(pretty_filename) : 0);
    if (lands_at <= in_pos)
        return false;
    const off_t start = part_start(fd, input, n_units, in_pos, lands_at);
    // Without following, only a copy that has data to go through feeds itself.
    return 0 <= start && start < lands_at && (settings.forever || start < input.st_size);
}

} // namespace

bool vorn_lines(const char *pretty_filename, int fd, std::uintmax_t n_lines,
                std::uintmax_t *read_pos) {
    struct stat stats;
    return stat_input(pretty_filename, fd, &stats) &&
           lines_of(pretty_filename, fd, n_lines, stats, read_pos);
}

bool vorn_bytes(const char *pretty_filename, int fd, std::uintmax_t n_bytes,
                std::uintmax_t *read_pos) {
    struct stat stats;
    return stat_input(pretty_filename, fd, &stats) &&
           bytes_of(pretty_filename, fd, n_bytes, stats, read_pos);
}

bool vorn(const char *pretty_filename, int fd, std::uintmax_t n_units, std::uintmax_t *read_pos) {
    struct stat stats;
    *read_pos = 0;
    return stat_input(pretty_filename, fd, &stats) &&
           part_of(pretty_filename, fd, n_units, stats, read_pos);
}

bool vorn_file(File_spec *f, std::uintmax_t n_units) {
    assert(f != nullptr && f->name != nullptr);
    const bool is_stdin = is_stdin_name(f->name);
    Fd_owner fd(is_stdin ? STDIN_FILENO : open_safer(f->name, O_RDONLY));

    f->vornable = !(settings.reopen_inaccessible_files && !fd.is_open());

    if (!fd.is_open()) {
        const int open_errno = errno;
        if (settings.forever) {
            f->fd = -1;
            f->errnum = open_errno;
            f->ignore = false;
            f->ino = 0;
            f->dev = 0;
        }
        error(0, open_errno, _("cannot open %s for reading"), quote(pretty_name(f)));
        return false;
    }

    // The status that chooses the path is taken before the header, so that a file that would
    // feed itself gets none; a failure to take it is still reported after the header.
    struct stat input;
    const bool input_known = fstat(fd.get(), &input) == 0;
    const int stat_errno = errno;
    if (input_known && feeds_itself(pretty_name(f), fd.get(), input, n_units)) {
        error(0, 0, _("%s: input file is output file"), quote(pretty_name(f)));
        give_up_before_output(f, std::move(fd));
        return false;
    }

    announce_file(pretty_name(f));

    std::uintmax_t read_pos = 0;
    bool ok;
    if (input_known) {
        ok = part_of(pretty_name(f), fd.get(), n_units, input, &read_pos);
    } else {
        report_stat_failure(pretty_name(f), stat_errno);
        ok = false;
    }
    return settle_record(f, std::move(fd), ok, read_pos, input_known ? &input : nullptr, n_units);
}
