// The first output of one operand (open, header, last part, and the record from which following
// starts), and the small routines that every printing and following stage shares: display names,
// header lines, the checked write to standard output and the bookkeeping of open descriptors.
// All file data leaves through xwrite_stdout, which never returns after losing output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/open-safer.hpp"
#include "lib/quotearg.hpp"
#include "src/vorn/vorn.hpp"

namespace {

// Shared by the first output and the follow loop: only the very first header of the run goes
// without an empty line before it.
bool first_file = true;

} // namespace

const char *pretty_name(const File_spec *f) {
    return std::strcmp(f->name, "-") == 0 ? _("standard input") : f->name;
}

void write_header(const char *pretty_filename) {
    // A failure here leaves the stream's error indicator set, which the exit handler reports.
    std::printf("%s==> %s <==\n", first_file ? "" : "\n", pretty_filename);
    first_file = false;
}

void xwrite_stdout(const char *buffer, std::size_t n_bytes) {
    // A short count means that part of the data was lost; that ends the run as surely as a
    // write that took nothing.
    if (n_bytes > 0 && std::fwrite(buffer, 1, n_bytes, stdout) < n_bytes) {
        const int write_errno = errno;
        error(EXIT_FAILURE, write_errno, _("write error"));
    }
}

void record_open_fd(File_spec *f, int fd, off_t size, const struct stat *st, int blocking) {
    f->fd = fd;
    f->size = size;
    f->mtime = st->st_mtim;
    f->dev = st->st_dev;
    f->ino = st->st_ino;
    f->mode = st->st_mode;
    f->blocking = blocking;
    f->n_unchanged_stats = 0;
    f->ignore = false;
}

void close_fd(int fd, const char *filename) {
    // Standard input belongs to the driver, which closes it at the end.
    if (fd != -1 && fd != STDIN_FILENO && close(fd) != 0) {
        const int close_errno = errno;
        error(0, close_errno, _("closing %s (fd=%d)"), filename, fd);
    }
}

bool is_followable_type(mode_t mode) {
    return S_ISREG(mode) || S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode);
}

bool vorn(const char *pretty_filename, int fd, std::uintmax_t n_units, std::uintmax_t *read_pos) {
    *read_pos = 0;
    if (settings.count_lines)
        return vorn_lines(pretty_filename, fd, n_units, read_pos);
    return vorn_bytes(pretty_filename, fd, n_units, read_pos);
}

bool vorn_file(File_spec *f, std::uintmax_t n_units) {
    const bool is_stdin = std::strcmp(f->name, "-") == 0;
    int fd;
    if (is_stdin) {
        settings.have_read_stdin = true;
        fd = STDIN_FILENO;
    } else {
        fd = open_safer(f->name, O_RDONLY);
    }

    f->vornable = !(settings.reopen_inaccessible_files && fd == -1);

    if (fd == -1) {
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

    if (settings.print_headers)
        write_header(pretty_name(f));

    std::uintmax_t read_pos;
    bool ok = vorn(pretty_name(f), fd, n_units, &read_pos);

    if (settings.forever) {
        struct stat stats;
        bool give_up = false;
        f->errnum = ok ? 0 : -1;
        if (fstat(fd, &stats) < 0) {
            const int fstat_errno = errno;
            ok = false;
            f->errnum = fstat_errno;
            error(0, fstat_errno, _("error reading %s"), quote(pretty_name(f)));
        } else if (!is_followable_type(stats.st_mode)) {
            error(0, 0, _("%s: cannot follow end of this type of file; giving up on this name"),
                  pretty_name(f));
            ok = false;
            f->errnum = -1;
            give_up = true;
        }

        if (!ok) {
            close_fd(fd, pretty_name(f));
            f->fd = -1;
            f->ignore = give_up;
        } else {
            record_open_fd(f, fd, static_cast<off_t>(read_pos), &stats, is_stdin ? -1 : 1);
            f->remote = false;
        }
    } else if (!is_stdin && close(fd) != 0) {
        const int close_errno = errno;
        error(0, close_errno, _("error reading %s"), quote(pretty_name(f)));
        ok = false;
    }

    return ok;
}
