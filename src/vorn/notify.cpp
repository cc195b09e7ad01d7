// The wait between two polls of the follow loop, with the watches that follow the records. Only
// the end of a wait depends on notifications; nothing here reads a file or changes a record.
#include "src/vorn/notify.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

// This version of the C library declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "lib/dtotimespec.hpp"
#include "lib/timespec.hpp"
#include "lib/xnanosleep.hpp"
#include "src/vorn/settings.hpp"

namespace {

// What can change an open file's status or data. Reading, opening and closing without writing
// are left out, so that the loop's own calls never wake it.
constexpr std::uint32_t file_mask =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// What can change the file that a name leads to.
constexpr std::uint32_t directory_mask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR;

// Types not in <linux/magic.h>.
constexpr std::uint32_t GFS2_MAGIC = 0x01161970;
constexpr std::uint32_t GPFS_SUPER_MAGIC = 0x47504653;
constexpr std::uint32_t LUSTRE_SUPER_MAGIC = 0x0BD00BD0;
constexpr std::uint32_t PANFS_SUPER_MAGIC = 0xAAD7AAEA;
constexpr std::uint32_t ORANGEFS_SUPER_MAGIC = 0x20030528;

// The longest single wait handed to the kernel, as for the sleep: longer ones are split.
constexpr time_t longest_wait = 2073600;

// The first pause before the watched process is probed again after its exit was reported.
constexpr std::int64_t first_exit_recheck_ns = 1000000;

constexpr long ns_per_s = 1000000000;

timespec after(timespec start, timespec length) {
    timespec t;
    t.tv_nsec = start.tv_nsec + length.tv_nsec;
    const time_t carry = t.tv_nsec >= ns_per_s ? 1 : 0;
    t.tv_nsec -= carry * ns_per_s;
    if (__builtin_add_overflow(start.tv_sec, length.tv_sec, &t.tv_sec) ||
        __builtin_add_overflow(t.tv_sec, carry, &t.tv_sec))
        return {std::numeric_limits<time_t>::max(), ns_per_s - 1};
    return t;
}

// From now until end, 0 when end has passed.
timespec until(timespec end, timespec now) {
    if (timespec_cmp(end, now) <= 0)
        return {0, 0};
    timespec t = {end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
    if (t.tv_nsec < 0) {
        t.tv_sec--;
        t.tv_nsec += ns_per_s;
    }
    return t;
}

// Moves a descriptor of the loop's own above those that files get, so that a file opened or
// reopened later gets the number it would get without notifications ("closing %s (fd=%d)" shows
// it). Where that cannot be done the descriptor stays where it is.
int out_of_the_way(int fd) {
    // Well inside the usual limit and the kernel's first table size.
    rlim_t base = 1016;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < base + 8)
        base = limit.rlim_cur > 16 ? limit.rlim_cur - 8 : 0;
    if (fd < 0 || static_cast<rlim_t>(fd) >= base)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(base));
    if (moved < 0)
        return fd;
    // Nothing is lost when this close fails.
    (void)close(fd);
    return moved;
}

bool wants_file_watch(const File_spec &f) {
    // Input to a terminal or a socket comes through no file that could be watched.
    return !f.ignore && f.fd >= 0 && !f.remote && (S_ISREG(f.mode) || S_ISFIFO(f.mode));
}

// The names that the loop looks up again: all of them when following by name, and any name
// while it has no open file.
bool wants_directory_watch(const File_spec &f) {
    return !f.ignore && !is_stdin_name(f.name) &&
           (settings.follow_mode == Follow_name || f.fd < 0) && !split_name(f.name).base.empty();
}

int add_watch(Change_watch *w, const char *path, std::uint32_t mask) {
    if (w->watches_full)
        return -1;
    const int wd = inotify_add_watch(w->inotify_fd, path, mask);
    // The limit is per user: trying again for every record would only cost more calls.
    if (wd < 0 && (errno == ENOSPC || errno == ENOMEM))
        w->watches_full = true;
    return wd;
}

void use_watch(Change_watch *w, int wd, bool is_directory, std::string_view base) {
    Watch &watch = w->watches[wd];
    watch.is_directory = is_directory;
    watch.use_count++;
    if (is_directory)
        watch.names[base]++;
}

void unuse_watch(Change_watch *w, int *wd, std::string_view base) {
    const auto it = w->watches.find(*wd);
    if (it != w->watches.end()) {
        Watch &watch = it->second;
        if (watch.is_directory) {
            const auto name = watch.names.find(base);
            if (name != watch.names.end() && --name->second == 0)
                watch.names.erase(name);
        }
        if (--watch.use_count == 0) {
            // Fails only when the kernel has dropped the watch already; its notice is on its way.
            (void)inotify_rm_watch(w->inotify_fd, *wd);
            w->watches.erase(it);
        }
    }
    *wd = -1;
}

// The watch goes on the open file itself, which its name may no longer lead to.
bool add_file_watch(Change_watch *w, Record_watch *r, const File_spec &f) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", f.fd);
    int wd = add_watch(w, path, file_mask);
    // Without /proc, the name (which standard input lacks) is the next best thing.
    if (wd < 0 && errno == ENOENT && !is_stdin_name(f.name))
        wd = add_watch(w, f.name, file_mask);
    if (wd < 0)
        return false;
    use_watch(w, wd, false, {});
    r->file_wd = wd;
    return true;
}

bool add_directory_watch(Change_watch *w, Record_watch *r, const File_spec &f) {
    const Name_parts parts = split_name(f.name);
    struct statfs fs;
    if (statfs(parts.directory.c_str(), &fs) != 0 || is_remote_fs_type(fs.f_type))
        return false;
    const int wd = add_watch(w, parts.directory.c_str(), directory_mask);
    if (wd < 0)
        return false;
    use_watch(w, wd, true, parts.base);
    r->dir_wd = wd;
    return true;
}

// The kernel has dropped the watch (its file is gone, or its file system unmounted): the records
// that used it are polled until they change.
void forget_watch(Change_watch *w, int wd) {
    w->watches.erase(wd);
    for (Record_watch &r : w->records) {
        if (r.file_wd == wd)
            r.file_wd = -1;
        if (r.dir_wd == wd)
            r.dir_wd = -1;
    }
}

// The instance no longer works: everything is polled from now on.
void give_up_notifications(Change_watch *w) {
    // Nothing is lost when this close fails.
    (void)close(w->inotify_fd);
    w->inotify_fd = -1;
    w->watches.clear();
    for (Record_watch &r : w->records)
        r.file_wd = r.dir_wd = -1;
}

// Reads every event queued; whether any could matter.
bool drain_events(Change_watch *w) {
    alignas(inotify_event) char buffer[16384];
    bool matters = false;
    for (;;) {
        const ssize_t n = read(w->inotify_fd, buffer, sizeof buffer);
        if (n > 0) {
            matters |= take_events(w, buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return matters;
        give_up_notifications(w);
        return true;
    }
}

} // namespace

bool is_remote_fs_type(long f_type) {
    switch (static_cast<std::uint32_t>(f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case GFS2_MAGIC:
    case GPFS_SUPER_MAGIC:
    case LUSTRE_SUPER_MAGIC:
    case PANFS_SUPER_MAGIC:
    case ORANGEFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool on_remote_file_system(int fd) {
    struct statfs fs;
    return fstatfs(fd, &fs) != 0 || is_remote_fs_type(fs.f_type);
}

Name_parts split_name(const char *name) {
    const char *slash = std::strrchr(name, '/');
    if (slash == nullptr)
        return {".", name};
    // "/x" is looked up in the root, "a//x" in "a".
    const char *dir_end = slash;
    while (dir_end > name && dir_end[-1] == '/')
        dir_end--;
    std::string directory = dir_end == name ? std::string("/") : std::string(name, dir_end);
    return {std::move(directory), std::string_view(slash + 1)};
}

Change_watch start_watching(const File_spec *f, std::size_t n_files) {
    Change_watch w;
    if (settings.disable_inotify)
        return w;
    w.inotify_fd = out_of_the_way(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (settings.pid != 0)
        w.pid_fd = out_of_the_way(pidfd_open(settings.pid, 0));
    w.records.resize(n_files);
    update_watches(&w, f, n_files);
    // What happened before the watches existed, the first iteration sees for itself.
    w.look_again = false;
    return w;
}

void update_watches(Change_watch *w, const File_spec *f, std::size_t n_files) {
    if (w->inotify_fd < 0)
        return;
    for (std::size_t i = 0; i < n_files; i++) {
        Record_watch &r = w->records[i];
        const File_spec &file = f[i];
        const bool open = file.fd >= 0;
        if (r.settled && r.open == open && r.ignore == file.ignore && r.remote == file.remote &&
            (!open || (r.dev == file.dev && r.ino == file.ino)))
            continue;

        // Before the record's first settling, the first iteration is still to come.
        const bool later = r.settled;
        unuse_watch(w, &r.file_wd, {});
        if (wants_file_watch(file) && add_file_watch(w, &r, file) && later)
            w->look_again = true;
        if (wants_directory_watch(file)) {
            if (r.dir_wd < 0 && add_directory_watch(w, &r, file) && later)
                w->look_again = true;
        } else if (r.dir_wd >= 0) {
            unuse_watch(w, &r.dir_wd, split_name(file.name).base);
        }

        r.settled = true;
        r.open = open;
        r.ignore = file.ignore;
        r.remote = file.remote;
        r.dev = file.dev;
        r.ino = file.ino;
    }
}

bool take_events(Change_watch *w, const char *buffer, std::size_t length) {
    bool matters = false;
    std::size_t pos = 0;
    while (length - pos >= sizeof(inotify_event)) {
        inotify_event event;
        std::memcpy(&event, buffer + pos, sizeof event);
        const char *name = buffer + pos + sizeof event;
        if (event.len > length - pos - sizeof event)
            break;
        pos += sizeof event + event.len;

        // Events were lost: any file may have changed.
        if (event.mask & IN_Q_OVERFLOW) {
            matters = true;
            continue;
        }
        const auto it = w->watches.find(event.wd);
        // A watch removed since, whose last events were still queued.
        if (it == w->watches.end())
            continue;
        if (event.mask & IN_IGNORED) {
            forget_watch(w, event.wd);
            matters = true;
            continue;
        }
        const Watch &watch = it->second;
        if (!watch.is_directory || event.len == 0 ||
            watch.names.count(std::string_view(name, strnlen(name, event.len))) > 0)
            matters = true;
    }
    return matters;
}

namespace {

// The end of one wait: the interval from now, or sooner while the exit of the watched process is
// being confirmed. A process that has exited is found gone once its parent has collected it,
// which no notice tells: it is probed again soon, then less and less often, until the pauses
// reach the interval.
timespec wait_end(Change_watch *w, timespec now, double seconds) {
    const timespec end = after(now, dtotimespec(seconds));
    if (w->exit_recheck_ns <= 0)
        return end;
    const timespec soon = after(
        now, {static_cast<time_t>(w->exit_recheck_ns / ns_per_s), w->exit_recheck_ns % ns_per_s});
    if (timespec_cmp(soon, end) >= 0) {
        w->exit_recheck_ns = 0;
        return end;
    }
    w->exit_recheck_ns += w->exit_recheck_ns / 2;
    return soon;
}

enum class Poll_result { timed_out, nothing_that_matters, woken, failed };

// One ppoll of the instance and the process descriptor, for at most timeout.
Poll_result poll_for_change(Change_watch *w, timespec timeout) {
    pollfd fds[2];
    nfds_t n_fds = 0;
    const bool has_events = w->inotify_fd >= 0;
    if (has_events)
        fds[n_fds++] = {w->inotify_fd, POLLIN, 0};
    const nfds_t pid_slot = n_fds;
    if (w->pid_fd >= 0)
        fds[n_fds++] = {w->pid_fd, POLLIN, 0};

    const int ready = ppoll(fds, n_fds, &timeout, nullptr);
    if (ready < 0)
        return errno == EINTR ? Poll_result::nothing_that_matters : Poll_result::failed;
    if (ready == 0)
        return Poll_result::timed_out;
    bool woken = false;
    if (pid_slot < n_fds && fds[pid_slot].revents != 0) {
        // It stays readable from now on; the loop's probe decides what the exit means.
        (void)close(w->pid_fd);
        w->pid_fd = -1;
        w->exit_recheck_ns = first_exit_recheck_ns;
        woken = true;
    }
    if (has_events && fds[0].revents != 0 && drain_events(w))
        woken = true;
    return woken ? Poll_result::woken : Poll_result::nothing_that_matters;
}

} // namespace

Wait_result wait_for_change(Change_watch *w, double seconds) {
    const bool look_now = w->look_again && !w->looked_again;
    w->look_again = false;
    w->looked_again = look_now;
    if (look_now) {
        // What is queued now, the look about to be taken covers.
        if (w->inotify_fd >= 0)
            (void)drain_events(w);
        return Wait_result::woken;
    }

    const bool watching =
        (w->inotify_fd >= 0 && !w->watches.empty()) || w->pid_fd >= 0 || w->exit_recheck_ns > 0;
    if (!watching)
        return xnanosleep(seconds) == 0 ? Wait_result::interval_passed : Wait_result::failed;

    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return Wait_result::failed;
    const timespec end = wait_end(w, now, seconds);
    for (;;) {
        timespec timeout = until(end, now);
        const bool whole = timeout.tv_sec <= longest_wait;
        if (!whole)
            timeout = {longest_wait, 0};

        switch (poll_for_change(w, timeout)) {
        case Poll_result::failed:
            return Wait_result::failed;
        case Poll_result::woken:
            return Wait_result::woken;
        case Poll_result::timed_out:
            if (whole)
                return Wait_result::interval_passed;
            break;
        case Poll_result::nothing_that_matters:
            break;
        }
        // Interrupted, or woken by nothing that matters: the wait goes on for what remains.
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return Wait_result::failed;
        if (timespec_cmp(now, end) >= 0)
            return Wait_result::interval_passed;
    }
}

void stop_watching(Change_watch *w) {
    // The run is over: a failed close loses nothing.
    if (w->inotify_fd >= 0)
        (void)close(w->inotify_fd);
    if (w->pid_fd >= 0)
        (void)close(w->pid_fd);
    w->inotify_fd = w->pid_fd = -1;
    w->watches.clear();
}
