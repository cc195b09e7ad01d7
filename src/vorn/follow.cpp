// Following: the polling loop that copies whatever is appended to the files after their first
// output. Every decision is made per record and per iteration from the record and one status
// call; looking names up again is left to recheck, and the wait after an iteration without data,
// which change notifications may end early, to notify.
#include "src/vorn/follow.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lib/closeout.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/timespec.hpp"
#include "src/vorn/copy.hpp"
#include "src/vorn/notify.hpp"
#include "src/vorn/reopen.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/write.hpp"

namespace {

Read_mode read_mode_of(bool blocking) {
    return blocking ? Read_mode::blocking : Read_mode::nonblocking;
}

// Brings the descriptor to the loop's read mode. O_NONBLOCK is only ever added: standard input
// shares its open file description with the invoking process, so the flag cannot be taken back
// without affecting it.
void switch_read_mode(File_spec *f, const char *name, bool blocking) {
    const int old_flags = fcntl(f->fd, F_GETFL);
    const int new_flags = old_flags | (blocking ? 0 : O_NONBLOCK);
    if (old_flags < 0 || (new_flags != old_flags && fcntl(f->fd, F_SETFL, new_flags) == -1)) {
        // An append-only file refuses the flag; its reads never block anyway, so it is read
        // in its present mode and the switch is tried again next time.
        if (S_ISREG(f->mode) && errno == EPERM)
            return;
        error(EXIT_FAILURE, errno, _("%s: cannot change nonblocking mode"), quote_if_unsafe(name));
    }
    f->blocking = read_mode_of(blocking);
}

// What the status call of a non-blocking record decided.
enum class Poll_verdict {
    lost,      // the status call failed: the record is closed now
    unchanged, // nothing to read this time
    truncated, // reported; the offset is at the new end
    changed,   // read what is new
};

Poll_verdict take_status(File_spec *f, const char *name) {
    const mode_t mode = f->mode;
    struct stat stats;
    if (fstat(f->fd, &stats) != 0) {
        const int fd = f->fd;
        f->fd = -1;
        f->errnum = errno;
        error(0, f->errnum, "%s", quote_if_unsafe(name));
        if (is_stdin_name(f->name)) {
            // Standard input cannot be opened again by a name, and it belongs to the driver,
            // which closes it at the end: the record is given up and the descriptor left alone.
            f->ignore = true;
        } else {
            // A failed close of a descriptor whose status cannot be taken would add nothing to
            // the report above.
            close(fd);
        }
        return Poll_verdict::lost;
    }

    if (status_unchanged(f, &stats)) {
        if (settings.max_n_unchanged_stats_between_opens <= f->n_unchanged_stats++ &&
            settings.follow_mode == Follow_name) {
            recheck(f, f->blocking != Read_mode::nonblocking);
            f->n_unchanged_stats = 0;
        }
        return Poll_verdict::unchanged;
    }

    f->mtime = get_stat_mtime(&stats);
    f->mode = stats.st_mode;
    f->n_unchanged_stats = 0;

    if (S_ISREG(mode) && stats.st_size < f->size) {
        error(0, 0, _("%s: file truncated"), quote_if_unsafe(name));
        xlseek(f->fd, stats.st_size, SEEK_SET, name);
        f->size = stats.st_size;
        return Poll_verdict::truncated;
    }
    return Poll_verdict::changed;
}

// A process that exists but may not be signalled is still alive.
bool writer_has_died() {
    return settings.pid != 0 && kill(settings.pid, 0) != 0 && errno != EPERM;
}

} // namespace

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
        // The status call reports a pipe as a FIFO.
        if (is_stdin_name(f[i].name) && !f[i].ignore && f[i].fd >= 0 && S_ISFIFO(f[i].mode))
            f[i].ignore = true;
        else
            n_viable++;
    }
    return n_viable;
}

bool loop_blocks(const File_spec *f, std::size_t n_files) {
    // A record without a descriptor has no recorded type: its open failed (or it was given up)
    // during the first output. Such a name is most often a log that is yet to be created, so it
    // is taken for a regular file, which keeps the loop from blocking on it.
    return settings.pid == 0 && settings.follow_mode == Follow_descriptor && n_files == 1 &&
           f[0].fd >= 0 && !S_ISREG(f[0].mode);
}

std::size_t last_shown(const File_spec *f, std::size_t n_files) {
    // A record closed with an error number is taken to have failed in its open, before any
    // header (the other way to get there, a failed status call right after a successful output,
    // is all but unknown).
    for (std::size_t i = n_files; i-- > 0;)
        if (f[i].fd >= 0 || f[i].errnum <= 0)
            return i;
    return n_files;
}

bool status_unchanged(const File_spec *f, const struct stat *st) {
    return f->mode == st->st_mode && (!S_ISREG(st->st_mode) || f->size == st->st_size) &&
           timespec_cmp(f->mtime, get_stat_mtime(st)) == 0;
}

std::uintmax_t follow_record(File_spec *f, std::size_t i, bool blocking, std::size_t *last) {
    const char *name = pretty_name(f);

    if (f->blocking != read_mode_of(blocking))
        switch_read_mode(f, name, blocking);

    if (f->blocking == Read_mode::nonblocking) {
        if (take_status(f, name) != Poll_verdict::changed)
            return 0;
        // The header goes out before the read, even when the read finds nothing.
        if (i != *last) {
            if (settings.print_headers)
                write_header(name);
            *last = i;
        }
    }

    const std::uintmax_t bytes_read = dump_remainder(
        name, f->fd, f->blocking == Read_mode::nonblocking ? DUMP_TO_END : DUMP_ONE_READ);
    f->size += static_cast<off_t>(bytes_read);
    return bytes_read;
}

void vorn_forever(File_spec *f, std::size_t n_files, double sleep_interval) {
    const bool blocking = loop_blocks(f, n_files);
    std::size_t last = last_shown(f, n_files);
    bool writer_is_dead = false;
    // The blocking loop waits in its reads, where notifications would add nothing.
    Change_watch watch = blocking ? Change_watch{} : start_watching(f, n_files);

    for (;;) {
        bool any_input = false;

        for (std::size_t i = 0; i < n_files; i++) {
            if (f[i].ignore)
                continue;
            // Nothing is read from a record in the iteration that reopens it.
            if (f[i].fd < 0)
                recheck(&f[i], blocking);
            else if (follow_record(&f[i], i, blocking, &last) > 0)
                any_input = true;
        }

        if (!any_live_files(f, n_files)) {
            error(0, 0, _("no files remaining"));
            stop_watching(&watch);
            return;
        }

        // Busy non-blocking iterations are not flushed, which batches their output.
        if ((!any_input || blocking) && std::fflush(stdout) != 0)
            write_error(errno);

        if (any_input)
            continue;

        if (writer_is_dead) {
            stop_watching(&watch);
            return;
        }

        // One more pass without sleeping collects what the dead writer left behind.
        writer_is_dead = writer_has_died();
        if (writer_is_dead)
            continue;

        update_watches(&watch, f, n_files);
        if (wait_for_change(&watch, sleep_interval) == Wait_result::failed)
            error(EXIT_FAILURE, errno, _("cannot read realtime clock"));
    }
}
