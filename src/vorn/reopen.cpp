// Looking a followed file up again by its name, when it is missing, inaccessible, rotated or
// replaced, and deciding whether the name now leads to the same file, a new one, none, or one
// that cannot be followed.
#include "src/vorn/reopen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/open-safer.hpp"
#include "lib/quotearg.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/write.hpp"

namespace {

bool (*free_a_descriptor)(bool for_closed_record) = nullptr;

// An open found no descriptor free, the process's or the system's: the look-ups that come after
// it wait for the next round, so that a pass over many names that cannot be opened costs one
// failed open, not one per name.
bool descriptors_short = false;

bool no_descriptor(int err) {
    return err == EMFILE || err == ENFILE;
}

// Opens the name; when no descriptor is free, the follow loop gives up one of its own first.
int open_name(const File_spec *f, bool blocking) {
    const int flags = O_RDONLY | (blocking ? 0 : O_NONBLOCK);
    const int fd = open_safer(f->name, flags);
    if (fd < 0 && no_descriptor(errno) && free_a_descriptor != nullptr) {
        const int open_errno = errno;
        // A name that leads to no file needs no descriptor to say so (errno then says why).
        struct stat st;
        if (stat(f->name, &st) != 0)
            return -1;
        if (free_a_descriptor(f->fd < 0))
            return open_safer(f->name, flags);
        errno = open_errno;
    }
    return fd;
}

// Opens the name, unless descriptors ran short: then fails at once with EMFILE.
int open_while_short(const File_spec *f, bool blocking) {
    if (!descriptors_short)
        return open_name(f, blocking);
    errno = EMFILE;
    return -1;
}

// After an open that found no descriptor free (which says nothing about the name): whether the
// name leads to no file, with errno set as the open would have set it, as a status call by the
// name, which takes no descriptor, tells. While the name leads to a file, the open record stays
// as it is, without a message, and the look-up is made again later; so does a closed one.
bool name_is_gone(const File_spec *f) {
    descriptors_short = true;
    struct stat st;
    if (f->fd < 0 || stat(f->name, &st) == 0)
        return false;
    return !no_descriptor(errno);
}

// Reports a failed open or status call: with retry, once when the file stops being usable;
// without, whenever the error changes.
void report_lost_name(const File_spec *f, bool was_vornable, int prev_errnum) {
    if (!f->vornable) {
        // Only the first failure after the file was usable is worth a message.
        if (was_vornable)
            error(0, f->errnum, _("%s has become inaccessible"), quote(pretty_name(f)));
    } else if (f->errnum != prev_errnum) {
        error(0, f->errnum, "%s", quote_if_unsafe(pretty_name(f)));
    }
}

// Where to go on in a file that is adopted again: from the recorded size when the name leads back
// to the file last followed and it still holds that much, so that nothing is written twice;
// from its first byte when it is another file, or one that shrank.
off_t resume_offset(const File_spec *f, const struct stat *new_stats) {
    const bool same_file = f->dev == new_stats->st_dev && f->ino == new_stats->st_ino;
    return same_file && !f->part_owed && f->size <= new_stats->st_size ? f->size : 0;
}

// Puts an adopted descriptor at the recorded size. A FIFO or a terminal that took the name's
// place has no offset to go to: it is read from whatever it delivers next, since a failed seek
// would end the run for every name followed.
void go_to_resume_offset(const File_spec *f, const struct stat *new_stats) {
    if (S_ISREG(new_stats->st_mode))
        xlseek(f->fd, f->size, SEEK_SET, pretty_name(f));
}

// Sets errnum from the look-up (the file's status, or null with errno set when there is none),
// reporting a lost name, and giving up for good on a type that cannot be followed. Whether the
// name leads to a file that can be followed.
bool take_look_up(File_spec *f, const struct stat *new_stats, bool was_vornable, int prev_errnum) {
    if (new_stats == nullptr) {
        f->errnum = errno;
        report_lost_name(f, was_vornable, prev_errnum);
        return false;
    }
    if (!is_followable_type(new_stats->st_mode)) {
        f->errnum = -1;
        error(0, 0, _("%s has been replaced with an unvornable file; giving up on this name"),
              quote(pretty_name(f)));
        f->ignore = true;
        f->watch_stale = true;
        return false;
    }
    f->errnum = 0;
    return true;
}

// Closes the descriptor just opened and the record's own, for a name that leads to nothing
// that can be followed.
void drop_descriptors(File_spec *f, Fd_owner *fd) {
    fd->close_reporting(pretty_name(f));
    if (f->fd >= 0)
        descriptors_short = false;
    close_fd(f->fd, pretty_name(f));
    f->fd = -1;
    f->watch_stale = true;
    // A name that is gone may be given to a new file that gets the same inode number; such
    // a file must be copied from its start, so the position is not carried over a removal,
    // nor over a socket in the name's place (which cannot be opened: ENXIO), since the
    // file it replaced may be gone as well.
    if (f->errnum == ENOENT || f->errnum == ENXIO)
        f->size = 0;
}

// Whether the followable file that the name leads to is to be adopted: it became accessible,
// appeared, replaced the open one, or came back on the inode it had; each reported as it
// deserves. The replaced descriptor is handed over in *replaced_fd when given, else closed.
bool announce_new_file(File_spec *f, int prev_errnum, const struct stat *new_stats,
                       int *replaced_fd) {
    if (prev_errnum != 0 && prev_errnum != ENOENT) {
        assert(f->fd == -1);
        error(0, 0, _("%s has become accessible"), quote(pretty_name(f)));
        return true;
    }
    if (f->ino != new_stats->st_ino || f->dev != new_stats->st_dev) {
        if (f->fd == -1) {
            error(0, 0, _("%s has appeared;  following end of new file"), quote(pretty_name(f)));
        } else {
            // The caller goes on reading the replaced file for what its writer still adds.
            if (replaced_fd != nullptr)
                *replaced_fd = f->fd;
            else
                close_fd(f->fd, pretty_name(f));
            error(0, 0, _("%s has been replaced;  following end of new file"),
                  quote(pretty_name(f)));
        }
        return true;
    }
    // The file vanished and was re-created on the same device and inode.
    return f->fd == -1;
}

// Makes the descriptor just opened the record's, at the offset to go on from.
void adopt(File_spec *f, Fd_owner *fd, const struct stat *new_stats, bool is_stdin, bool blocking) {
    const off_t size = resume_offset(f, new_stats);
    // What a failed first output owes is owed by its own file only; another one is new.
    if (f->dev != new_stats->st_dev || f->ino != new_stats->st_ino)
        f->part_owed = false;
    const int new_fd = fd->release();
    record_open_fd(f, new_fd, size, new_stats,
                   is_stdin ? Read_mode::undetermined
                            : (blocking ? Read_mode::blocking : Read_mode::nonblocking));
    go_to_resume_offset(f, new_stats);
}

} // namespace

void set_descriptor_release(bool (*release)(bool for_closed_record)) {
    free_a_descriptor = release;
}

void recheck(File_spec *f, bool blocking) {
    (void)recheck_after_event(f, blocking, false, nullptr);
}

void look_ups_may_retry() {
    descriptors_short = false;
}

bool recheck_after_event(File_spec *f, bool blocking, bool name_may_return, int *replaced_fd) {
    struct stat new_stats;
    const bool is_stdin = is_stdin_name(f->name);
    const bool was_vornable = f->vornable;
    const int prev_errnum = f->errnum;
    if (!is_stdin && descriptors_short && f->fd < 0)
        return false;
    Fd_owner fd(is_stdin ? STDIN_FILENO : open_while_short(f, blocking));

    assert(valid_file_spec(f));

    if (!fd.is_open() && no_descriptor(errno) && !name_is_gone(f))
        return false;

    const bool found = fd.is_open() && fstat(fd.get(), &new_stats) == 0;
    // The file moved away from the name, which is missing for now: the next step of a rotation
    // or the move back is still to come, and the open file is still followed meanwhile.
    if (!found && name_may_return && f->fd >= 0) {
        fd.close_reporting(pretty_name(f));
        return true;
    }

    f->vornable = !(settings.reopen_inaccessible_files && !fd.is_open());

    if (!take_look_up(f, found ? &new_stats : nullptr, was_vornable, prev_errnum))
        drop_descriptors(f, &fd);
    else if (announce_new_file(f, prev_errnum, &new_stats, replaced_fd))
        adopt(f, &fd, &new_stats, is_stdin, blocking);
    else
        fd.close_reporting(pretty_name(f));

    assert(valid_file_spec(f));
    return false;
}
