// The per-file record and the routines on it.
#include "src/vorn/record.hpp"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/quotearg.hpp"
#include "lib/remote-fs.hpp"
#include "lib/timespec.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/write.hpp"

bool is_stdin_name(const char *name) {
    return std::strcmp(name, "-") == 0;
}

const char *pretty_name(const File_spec *f) {
    return is_stdin_name(f->name) ? _("standard input") : f->name;
}

bool status_unchanged(const File_status *s, const struct stat *st) {
    // The size counts only for a regular file, where it is the offset copied up to. A rewrite that
    // keeps the size still shows in the modification time.
    return s->mode == st->st_mode && (!S_ISREG(st->st_mode) || s->size == st->st_size) &&
           timespec_cmp(s->mtime, get_stat_mtime(st)) == 0;
}

void header_for(std::size_t i, const char *name, std::size_t *last) {
    if (i != *last) {
        announce_file(name);
        *last = i;
    }
}

void record_open_fd(File_spec *f, int fd, off_t size, const struct stat *st, Read_mode read_mode) {
    f->fd = fd;
    f->size = size;
    f->mtime = st->st_mtim;
    f->dev = st->st_dev;
    f->ino = st->st_ino;
    f->mode = st->st_mode;
    // Starting at byte 500 of a 300-byte file gives false; at byte 300 it gives true.
    f->held = !S_ISREG(st->st_mode) || size <= st->st_size;
    f->read_mode = read_mode;
    f->n_unchanged_stats = 0;
    f->ignore = false;
    f->watch_stale = true;
    f->remote = on_remote_file_system(fd);
}

void close_fd(int fd, const char *filename) {
    if (fd != -1 && fd != STDIN_FILENO && close(fd) != 0) {
        // Saved first, since the calls that build the message may change errno.
        const int close_errno = errno;
        error(0, close_errno, _("closing %s (fd=%d)"), quote_if_unsafe(filename), fd);
    }
}

bool is_followable_type(mode_t mode) {
    return S_ISREG(mode) || S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode);
}

Output_file output_file_now() {
    Output_file out;
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    out.regular = true;
    // A failed fcntl returns -1, which has every bit set and would otherwise pass for O_APPEND.
    out.appends = flags >= 0 && (flags & O_APPEND) != 0;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    return out;
}

off_t output_offset_after(std::size_t ahead) {
    // Moving by 0 only reads the offset; a pipe or terminal has none and fails here.
    const off_t out_pos = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (out_pos < 0)
        return -1;
    // At offset 100, with 20 bytes still buffered in stdout and 30 ahead, the result is 150.
    return out_pos + static_cast<off_t>(__fpending(stdout)) + static_cast<off_t>(ahead);
}

bool output_lands_ahead(const Output_file &out, dev_t dev, ino_t ino, off_t read_pos,
                        std::size_t ahead) {
    if (!out.regular || out.dev != dev || out.ino != ino)
        return false;
    // Appended bytes go to the end of the file whatever the descriptor's offset, so that is not
    // consulted.
    if (out.appends)
        return true;
    // An offset that cannot be taken leaves the copy to go ahead.
    const off_t lands_at = output_offset_after(ahead);
    // Landing exactly at read_pos does not count: 150 against 150 is false, 151 against 150 true.
    return 0 <= lands_at && read_pos < lands_at;
}

bool valid_file_spec(const File_spec *f) {
    // Fails when both tests agree: fd -1 with errnum 0, or an open fd with an error.
    return (f->fd == -1) != (f->errnum == 0);
}

Fd_owner::~Fd_owner() {
    assert(fd_ < 0 && "a descriptor was neither closed nor released");
}

int Fd_owner::release() {
    const int fd = fd_;
    // Leaves the owner empty, which the destructor's assertion requires.
    fd_ = -1;
    return fd;
}

void Fd_owner::close_reporting(const char *filename) {
    // Released before closing, so the owner is empty even if the close fails; an empty owner
    // passes -1, which close_fd ignores.
    close_fd(release(), filename);
}
