// Following: the polling loop that copies whatever is appended to the files after their first
// output, and the re-opening of a file by its name when it is missing, inaccessible, rotated or
// replaced. Every record stays valid (fd is -1 exactly when errnum is not 0) across each call.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/open-safer.hpp"
#include "lib/quotearg.hpp"
#include "lib/timespec.hpp"
#include "lib/xnanosleep.hpp"
#include "src/vorn/vorn.hpp"

namespace {

bool is_stdin_name(const char *name) {
    return std::strcmp(name, "-") == 0;
}

// A record without a descriptor has no recorded type: its open failed (or it was given up)
// during the first output. Such a name is most often a log that is yet to be created, so it is
// taken for a regular file, which keeps the loop from blocking on it.
bool only_record_blocks(const File_spec *f) {
    return f->fd >= 0 && !S_ISREG(f->mode);
}

// Brings the descriptor to the loop's read mode. O_NONBLOCK is only ever added: standard input
// shares its open file description with the invoking process, so the flag cannot be taken back
// without affecting it.
void switch_read_mode(File_spec *f, int fd, const char *name, bool blocking) {
    int old_flags = fcntl(fd, F_GETFL);
    int new_flags = old_flags | (blocking ? 0 : O_NONBLOCK);
    if (old_flags < 0 || (new_flags != old_flags && fcntl(fd, F_SETFL, new_flags) == -1)) {
        // An append-only file refuses the flag; its reads never block anyway, so it is read
        // in its present mode and the switch is tried again next time.
        if (S_ISREG(f->mode) && errno == EPERM)
            return;
        error(EXIT_FAILURE, errno, _("%s: cannot change nonblocking mode"), name);
    }
    f->blocking = blocking;
}

// The record whose header came last in the first output: the last one that was opened. A record
// closed with an error number is taken to have failed in its open, before any header (the other
// way to get there, a failed status call right after a successful output, is all but unknown).
// n_files when there is none, so that the first data of any file comes with its header.
std::size_t last_shown(const File_spec *f, std::size_t n_files) {
    for (std::size_t i = n_files; i-- > 0;)
        if (f[i].fd >= 0 || f[i].errnum <= 0)
            return i;
    return n_files;
}

bool status_unchanged(const File_spec *f, const struct stat *st) {
    return f->mode == st->st_mode && (!S_ISREG(st->st_mode) || f->size == st->st_size) &&
           timespec_cmp(f->mtime, get_stat_mtime(st)) == 0;
}

} // namespace

bool valid_file_spec(const File_spec *f) {
    return (f->fd == -1) != (f->errnum == 0);
}

bool any_live_files(const File_spec *f, std::size_t n_files) {
    // With retry by name a file can always come back.
    if (settings.reopen_inaccessible_files && settings.follow_mode == Follow_name)
        return true;

    for (std::size_t i = 0; i < n_files; i++) {
        if (f[i].fd >= 0)
            return true;
        if (settings.reopen_inaccessible_files && settings.follow_mode == Follow_descriptor &&
            !f[i].ignore)
            return true;
    }
    return false;
}

std::size_t ignore_fifo_and_pipe(File_spec *f, std::size_t n_files) {
    std::size_t n_viable = 0;

    for (std::size_t i = 0; i < n_files; i++) {
        // The status call reports a pipe as a FIFO. The marked record keeps its descriptor:
        // standard input is closed by the driver at the end.
        if (is_stdin_name(f[i].name) && !f[i].ignore && f[i].fd >= 0 && S_ISFIFO(f[i].mode))
            f[i].ignore = true;
        else
            n_viable++;
    }
    return n_viable;
}

void recheck(File_spec *f, bool blocking) {
    struct stat new_stats;
    bool ok = true;
    bool is_stdin = is_stdin_name(f->name);
    bool was_vornable = f->vornable;
    int prev_errnum = f->errnum;
    int fd = is_stdin ? STDIN_FILENO : open_safer(f->name, O_RDONLY | (blocking ? 0 : O_NONBLOCK));

    assert(valid_file_spec(f));

    f->vornable = !(settings.reopen_inaccessible_files && fd == -1);

    if (fd == -1 || fstat(fd, &new_stats) < 0) {
        ok = false;
        f->errnum = errno;
        if (!f->vornable) {
            // Only the first failure after the file was usable is worth a message.
            if (was_vornable)
                error(0, f->errnum, _("%s has become inaccessible"), quote(pretty_name(f)));
        } else if (f->errnum != prev_errnum) {
            error(0, f->errnum, "%s", pretty_name(f));
        }
    } else if (!is_followable_type(new_stats.st_mode)) {
        ok = false;
        f->errnum = -1;
        error(0, 0, _("%s has been replaced with an unvornable file; giving up on this name"),
              quote(pretty_name(f)));
        f->ignore = true;
    } else {
        f->errnum = 0;
    }

    bool new_file = false;
    if (!ok) {
        close_fd(fd, pretty_name(f));
        close_fd(f->fd, pretty_name(f));
        f->fd = -1;
    } else if (prev_errnum != 0 && prev_errnum != ENOENT) {
        new_file = true;
        assert(f->fd == -1);
        error(0, 0, _("%s has become accessible"), quote(pretty_name(f)));
    } else if (f->ino != new_stats.st_ino || f->dev != new_stats.st_dev) {
        new_file = true;
        if (f->fd == -1) {
            error(0, 0, _("%s has appeared;  following end of new file"), quote(pretty_name(f)));
        } else {
            close_fd(f->fd, pretty_name(f));
            error(0, 0, _("%s has been replaced;  following end of new file"),
                  quote(pretty_name(f)));
        }
    } else if (f->fd == -1) {
        // The file vanished and was re-created on the same device and inode.
        new_file = true;
    } else {
        close_fd(fd, pretty_name(f));
    }

    if (new_file) {
        // The new file is copied from its first byte, whatever the messages say.
        record_open_fd(f, fd, 0, &new_stats, is_stdin ? -1 : blocking);
        xlseek(fd, 0, SEEK_SET, pretty_name(f));
    }

    assert(valid_file_spec(f));
}

void vorn_forever(File_spec *f, std::size_t n_files, double sleep_interval) {
    // Blocking reads are the cheap way to wait when only one stream is watched and nothing
    // else (a process, a name) has to be checked between reads.
    const bool blocking = settings.pid == 0 && settings.follow_mode == Follow_descriptor &&
                          n_files == 1 && only_record_blocks(&f[0]);
    std::size_t last = last_shown(f, n_files);
    bool writer_is_dead = false;

    for (;;) {
        bool any_input = false;

        for (std::size_t i = 0; i < n_files; i++) {
            if (f[i].ignore)
                continue;

            if (f[i].fd < 0) {
                recheck(&f[i], blocking);
                continue;
            }

            int fd = f[i].fd;
            const char *name = pretty_name(&f[i]);
            mode_t mode = f[i].mode;

            if (f[i].blocking != static_cast<int>(blocking))
                switch_read_mode(&f[i], fd, name, blocking);

            if (f[i].blocking == 0) {
                struct stat stats;
                if (fstat(fd, &stats) != 0) {
                    f[i].fd = -1;
                    f[i].errnum = errno;
                    error(0, f[i].errnum, "%s", name);
                    // A failed close of a descriptor whose status cannot be taken would add nothing
                    // to the report above.
                    close(fd);
                    continue;
                }

                if (status_unchanged(&f[i], &stats)) {
                    if (settings.max_n_unchanged_stats_between_opens <= f[i].n_unchanged_stats++ &&
                        settings.follow_mode == Follow_name) {
                        recheck(&f[i], f[i].blocking != 0);
                        f[i].n_unchanged_stats = 0;
                    }
                    continue;
                }

                f[i].mtime = get_stat_mtime(&stats);
                f[i].mode = stats.st_mode;
                f[i].n_unchanged_stats = 0;

                // The notice goes to standard error and is no header: the next data of this
                // file gets its header by the test below, like any other.
                if (S_ISREG(mode) && stats.st_size < f[i].size) {
                    error(0, 0, _("%s: file truncated"), name);
                    xlseek(fd, stats.st_size, SEEK_SET, name);
                    f[i].size = stats.st_size;
                    continue;
                }

                // The header goes out before the read, even when the read finds nothing.
                if (i != last) {
                    if (settings.print_headers)
                        write_header(name);
                    last = i;
                }
            }

            std::uintmax_t bytes_read =
                dump_remainder(name, fd, f[i].blocking == 0 ? DUMP_TO_END : DUMP_ONE_READ);
            if (bytes_read > 0)
                any_input = true;
            f[i].size += static_cast<off_t>(bytes_read);
        }

        if (!any_live_files(f, n_files)) {
            error(0, 0, _("no files remaining"));
            return;
        }

        // Busy non-blocking iterations are not flushed, which batches their output.
        if ((!any_input || blocking) && std::fflush(stdout) != 0)
            error(EXIT_FAILURE, errno, _("write error"));

        if (any_input)
            continue;

        if (writer_is_dead)
            return;

        // A process that exists but may not be signalled is still alive.
        writer_is_dead = settings.pid != 0 && kill(settings.pid, 0) != 0 && errno != EPERM;

        // One more pass without sleeping collects what the dead writer left behind.
        if (writer_is_dead)
            continue;

        if (xnanosleep(sleep_interval) != 0)
            error(EXIT_FAILURE, errno, _("cannot read realtime clock"));
    }
}
