// The watch table's busy/quiet policy at its root: which records are busy, counted once per
// record, per file watch and for the table, and the mask that stops a busy file's writes being
// reported, since every reported write costs the writer.
#include <sys/inotify.h>

#include <cstdio>

#include "src/vorn/watch-state.hpp"

namespace {

// Watch wd of the open file at fd: its writes reported, or not while it is busy.
void set_file_mask(Watch_state *s, int wd, int fd) {
    const auto it = s->watches.find(wd);
    if (it == s->watches.end())
        return;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The same inode gives the same watch, with the new mask. Should it fail, the writes go on
    // being reported, or the polls find them.
    (void)inotify_add_watch(s->inotify_fd, path,
                            it->second.busy_count > 0 ? busy_file_mask : file_mask);
}

} // namespace

void start_busy(Watch_state *s, std::size_t i, int fd) {
    Record_watch &r = s->records[i];
    if (r.busy || r.file_wd < 0)
        return;
    const auto it = s->watches.find(r.file_wd);
    if (it == s->watches.end())
        return;
    r.busy = true;
    s->n_busy++;
    if (it->second.busy_count++ == 0)
        set_file_mask(s, r.file_wd, fd);
}

void end_busy(Watch_state *s, std::size_t i, int fd) {
    Record_watch &r = s->records[i];
    if (!r.busy)
        return;
    r.busy = false;
    s->n_busy--;
    const auto it = s->watches.find(r.file_wd);
    if (it != s->watches.end() && --it->second.busy_count == 0 && fd >= 0)
        set_file_mask(s, r.file_wd, fd);
}
