// The watch table: the watches that follow the records (their events are decoded in
// watch-events.cpp). Only the choice of records for a pass depends on it; nothing here reads a
// file or changes what a record says.
//
// In this file, in order: the directories' mask; which records want which watches; adding and
// leaving watches (files, directories, the links along a name); one record's watches brought up
// to date; a dropped watch forgotten and the instance closed; then the routines of the header,
// the busy/quiet policy's among them (start_busy and end_busy, which alone keep the busy count,
// are in watch-busy.cpp).
#include "src/vorn/watches.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/remote-fs.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/watch-state.hpp"

namespace {

// What can change the file that a name leads to.
constexpr std::uint32_t directory_mask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR;

} // namespace

Watch_table::Watch_table() : state(std::make_unique<Watch_state>()) {}

Watch_table::~Watch_table() {
    (void)close_table(this);
}

Watch_state *state_of(const Watch_table *t) {
    return t->state.get();
}

namespace {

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

// Says once per run that the user's watches ran out, since the files left without them are
// seen only at the polls.
void tell_watches_full() {
    static bool told = false;
    if (told)
        return;
    told = true;
    const int saved = errno;
    error(0, 0, _("no more watches (fs.inotify.max_user_watches); polling the rest"));
    errno = saved;
}

int add_watch(Watch_state *s, const char *path, std::uint32_t mask) {
    if (s->watches_full)
        return -1;
    const int wd = inotify_add_watch(s->inotify_fd, path, mask);
    // The limit is per user: trying again for every record would only cost more calls.
    if (wd < 0 && (errno == ENOSPC || errno == ENOMEM)) {
        s->watches_full = true;
        if (errno == ENOSPC)
            tell_watches_full();
    }
    return wd;
}

void erase_one(std::vector<std::size_t> *v, std::size_t i) {
    const auto it = std::find(v->begin(), v->end(), i);
    if (it != v->end())
        v->erase(it);
}

void erase_one_name(std::vector<std::string> *v, const std::string &name) {
    const auto it = std::find(v->begin(), v->end(), name);
    if (it != v->end())
        v->erase(it);
}

// Record i stops using watch *wd (by the last component base, for a directory).
void unuse_watch(Watch_state *s, int *wd, std::size_t i, std::string_view base) {
    const auto it = s->watches.find(*wd);
    *wd = -1;
    if (it == s->watches.end())
        return;
    Watch &watch = it->second;
    if (watch.is_directory) {
        const auto name = watch.names.find(base);
        if (name != watch.names.end()) {
            erase_one(&name->second, i);
            if (name->second.empty())
                watch.names.erase(name);
        }
    } else {
        erase_one(&watch.records, i);
    }
    if (unused(watch))
        remove_watch(s, it);
}

// A watch on the directory at path, shared with whoever watches it already; its descriptor, or -1.
int add_directory_watch_at(Watch_state *s, const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    const auto known = s->directories_by_identity.find({st.st_dev, st.st_ino});
    if (known != s->directories_by_identity.end() && s->watches.count(known->second) != 0)
        return known->second;
    const int wd = add_watch(s, path, directory_mask);
    if (wd < 0)
        return -1;
    Watch &watch = s->watches[wd];
    watch.is_directory = true;
    watch.dev = st.st_dev;
    watch.ino = st.st_ino;
    s->directories_by_identity[{st.st_dev, st.st_ino}] = wd;
    return wd;
}

// The watch goes on the open file itself, which its name may no longer lead to.
bool add_file_watch(Watch_state *s, std::size_t i, const File_spec &f) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", f.fd);
    int wd = add_watch(s, path, file_mask);
    // Without /proc, the name (which standard input lacks) is the next best thing.
    if (wd < 0 && errno == ENOENT && !is_stdin_name(f.name))
        wd = add_watch(s, f.name, file_mask);
    if (wd < 0)
        return false;
    Watch &watch = s->watches[wd];
    watch.records.push_back(i);
    s->records[i].file_wd = wd;
    return true;
}

// A watch on directory for record i, whose entry base (which must outlive the use) names it; the
// watch descriptor, or -1.
int add_entry_watch(Watch_state *s, std::size_t i, const std::string &directory,
                    std::string_view base) {
    if (path_on_remote_file_system(directory.c_str()))
        return -1;
    const int wd = add_directory_watch_at(s, directory.c_str());
    if (wd < 0)
        return -1;
    s->watches[wd].names[base].push_back(i);
    return wd;
}

bool add_directory_watch(Watch_state *s, std::size_t i, const File_spec &f) {
    const Name_parts parts = split_name(f.name);
    s->records[i].dir_wd = add_entry_watch(s, i, parts.directory, parts.base);
    return s->records[i].dir_wd >= 0;
}

// Links followed at most, as the system's own resolution does.
constexpr int max_links = 40;

// Where the symbolic link path leads: its target, relative to the link's directory; empty when
// path is no link, or its target cannot be read.
std::string link_target(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return {};
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(n));
    if (target[0] == '/')
        return target;
    const Name_parts parts = split_name(path.c_str());
    return parts.directory + "/" + target;
}

// Watches the directory of each link's target along the resolution of the name, so that a rotation
// where the target lies names the record, and so does the link itself changed.
std::vector<Link_watch> add_link_watches(Watch_state *s, std::size_t i, const File_spec &f) {
    std::vector<Link_watch> links;
    std::string path = f.name;
    for (int hop = 0; hop < max_links; hop++) {
        std::string target = link_target(path);
        if (target.empty())
            break;
        const Name_parts parts = split_name(target.c_str());
        if (parts.base.empty())
            break;
        Link_watch link{-1, *s->link_bases.emplace(parts.base).first};
        link.wd = add_entry_watch(s, i, parts.directory, link.base);
        if (link.wd >= 0)
            links.push_back(std::move(link));
        path = std::move(target);
    }
    return links;
}

// The links along record i's name, looked up again; whether a directory is watched that was not
// before. The new watches are taken before the old ones are left, so that a directory that stays
// keeps its watch and loses no event.
bool refresh_links(Watch_state *s, std::size_t i, const File_spec &f) {
    Record_watch &r = s->records[i];
    r.relink = false;
    std::vector<Link_watch> links;
    if (wants_directory_watch(f))
        links = add_link_watches(s, i, f);
    bool added = false;
    for (const Link_watch &link : links)
        added |= std::none_of(r.links.begin(), r.links.end(),
                              [&](const Link_watch &old) { return old.wd == link.wd; });
    for (Link_watch &old : r.links)
        unuse_watch(s, &old.wd, i, old.base);
    r.links = std::move(links);
    return added;
}

// Brings the watches of record i up to date with it; whether one was added.
bool refresh_record(Watch_state *s, std::size_t i, const File_spec &f) {
    Record_watch &r = s->records[i];
    bool added = false;
    // The descriptor may be closed already: the mask of a watch that stays is left alone.
    end_busy(s, i, -1);
    r.data_streak = 0;
    unuse_watch(s, &r.file_wd, i, {});
    if (wants_file_watch(f))
        added = add_file_watch(s, i, f);
    if (wants_directory_watch(f)) {
        if (r.dir_wd < 0)
            added |= add_directory_watch(s, i, f);
    } else if (r.dir_wd >= 0) {
        unuse_watch(s, &r.dir_wd, i, split_name(f.name).base);
    }
    added |= refresh_links(s, i, f);
    return added;
}

} // namespace

void forget_watch(Watch_state *s, int wd) {
    const auto it = s->watches.find(wd);
    if (it == s->watches.end())
        return;
    auto unlink_record = [&](std::size_t i) {
        Record_watch &r = s->records[i];
        // A busy record without its file watch could never be found quiet again, and would keep
        // every wait from waiting.
        if (r.file_wd == wd)
            end_busy(s, i, -1);
        for (int *slot : {&r.file_wd, &r.dir_wd, &r.retired_wd})
            if (*slot == wd)
                *slot = -1;
        for (Link_watch &link : r.links)
            if (link.wd == wd)
                link.wd = -1;
    };
    for (std::size_t i : it->second.records)
        unlink_record(i);
    for (const auto &name : it->second.names)
        for (std::size_t i : name.second)
            unlink_record(i);
    // The patterns look at the directory again: it may be gone, or back on another inode.
    for (std::string &directory : it->second.spanned) {
        s->spanned.erase(directory);
        s->entry_events.push_back({Entry_event::directory_lost, std::move(directory), {}});
        s->waking_entry_events++;
    }
    s->directories_by_identity.erase({it->second.dev, it->second.ino});
    s->watches.erase(it);
}

void remove_watch(Watch_state *s, std::unordered_map<int, Watch>::iterator it) {
    // Fails only when the kernel has dropped the watch already; its notice is on its way.
    (void)inotify_rm_watch(s->inotify_fd, it->first);
    if (it->second.is_directory)
        s->directories_by_identity.erase({it->second.dev, it->second.ino});
    s->watches.erase(it);
}

void close_instance(Watch_state *s) {
    // Nothing is lost when this close fails.
    if (s->inotify_fd >= 0)
        (void)close(s->inotify_fd);
    s->inotify_fd = -1;
    for (std::size_t i = 0; i < s->records.size(); i++)
        end_busy(s, i, -1);
    s->watches.clear();
    s->directories_by_identity.clear();
    for (Record_watch &r : s->records)
        r = Record_watch{};
    s->awaited.clear();
    s->spanned.clear();
    s->entry_events.clear();
    s->waking_entry_events = 0;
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

void open_table(Watch_table *t, File_spec *f, std::size_t n_files) {
    Watch_state *s = state_of(t);
    s->records.resize(n_files);
    s->marks.assign(n_files, 0);
    s->named.clear();
    s->inotify_fd = out_of_the_way(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (s->inotify_fd >= 0)
        for (std::size_t i = 0; i < n_files; i++)
            (void)refresh_record(s, i, f[i]);
    for (std::size_t i = 0; i < n_files; i++)
        f[i].watch_stale = false;
}

bool close_table(Watch_table *t) {
    Watch_state *s = state_of(t);
    if (s->inotify_fd < 0)
        return false;
    close_instance(s);
    return true;
}

int events_fd(const Watch_table *t) {
    return state_of(t)->inotify_fd;
}

void update_watches(Watch_table *t, File_spec *f, const std::vector<std::size_t> &visited) {
    Watch_state *s = state_of(t);
    for (std::size_t i : visited) {
        if (!f[i].watch_stale) {
            if (i < s->records.size())
                s->records[i].watch_added = false;
            // A directory watched only now cannot tell what happened in it before: the name is
            // looked up again at once.
            if (s->inotify_fd >= 0 && i < s->records.size() && s->records[i].relink &&
                refresh_links(s, i, f[i]))
                mark(s, i, name_changed);
            continue;
        }
        f[i].watch_stale = false;
        if (s->inotify_fd < 0)
            continue;
        // A new watch cannot report what happened before it existed: the next pass looks at the
        // record, whatever ends the wait; always when it took up a file. A record that loses its
        // file in that pass is not looked at again at once for its new directory watch, so that
        // a file lost and reopened at every pass cannot keep the loop from waiting.
        Record_watch &r = s->records[i];
        const bool added = refresh_record(s, i, f[i]);
        if (added && (f[i].fd >= 0 || !r.watch_added))
            mark(s, i, data_changed);
        r.watch_added = added;
    }
}

bool covered_by_watches(const Watch_table *t, std::size_t i) {
    const Watch_state *s = state_of(t);
    if (s->inotify_fd < 0 || i >= s->records.size())
        return false;
    const Record_watch &r = s->records[i];
    return r.file_wd >= 0 && !r.busy && (settings.follow_mode != Follow_name || r.dir_wd >= 0);
}

bool busy_records(const Watch_table *t) {
    return state_of(t)->n_busy > 0;
}

void note_pass_result(Watch_table *t, const File_spec *f, std::size_t i, bool gave_data) {
    Watch_state *s = state_of(t);
    if (s->inotify_fd < 0 || i >= s->records.size())
        return;
    Record_watch &r = s->records[i];
    if (gave_data) {
        if (r.data_streak < 2 && ++r.data_streak == 2)
            start_busy(s, i, f[i].fd);
        return;
    }
    r.data_streak = 0;
    if (r.busy) {
        end_busy(s, i, f[i].fd);
        mark(s, i, data_changed);
    }
}

void keep_watch_for_retired(Watch_table *t, std::size_t index, int retired_fd) {
    Watch_state *s = state_of(t);
    if (index >= s->records.size())
        return;
    Record_watch &r = s->records[index];
    if (r.retired_wd >= 0)
        unuse_watch(s, &r.retired_wd, index, {});
    // What its writer still adds must wake the loop again.
    end_busy(s, index, retired_fd);
    r.retired_wd = r.file_wd;
    r.file_wd = -1;
}

void name_missing(Watch_table *t, std::size_t index) {
    Watch_state *s = state_of(t);
    if (s->inotify_fd < 0 || index >= s->records.size() || s->records[index].awaited)
        return;
    s->records[index].awaited = true;
    s->awaited.push_back(index);
}

void retired_file_closed(Watch_table *t, std::size_t index) {
    Watch_state *s = state_of(t);
    if (index < s->records.size() && s->records[index].retired_wd >= 0)
        unuse_watch(s, &s->records[index].retired_wd, index, {});
}

void grow_table(Watch_table *t, std::size_t n_records) {
    Watch_state *s = state_of(t);
    if (s->records.size() < n_records) {
        s->records.resize(n_records);
        s->marks.resize(n_records, 0);
    }
}

void forget_record(Watch_table *t, std::size_t i) {
    Watch_state *s = state_of(t);
    if (i >= s->records.size())
        return;
    Record_watch &r = s->records[i];
    end_busy(s, i, -1);
    for (int *wd : {&r.file_wd, &r.retired_wd})
        if (*wd >= 0)
            unuse_watch(s, wd, i, {});
    for (Link_watch &link : r.links)
        unuse_watch(s, &link.wd, i, link.base);
    if (r.awaited)
        erase_one(&s->awaited, i);
    // A directory watch is left by its name, which update_watches used while the record had it.
    r = Record_watch{};
}

bool watch_spanned_directory(Watch_table *t, const std::string &directory) {
    Watch_state *s = state_of(t);
    if (s->inotify_fd < 0)
        return false;
    const char *path = directory.empty() ? "." : directory.c_str();
    if (path_on_remote_file_system(path))
        return false;
    // Looked up again even when known: the name may lead to another directory now.
    const int wd = add_directory_watch_at(s, path);
    if (wd < 0)
        return false;
    const auto known = s->spanned.find(directory);
    if (known != s->spanned.end()) {
        if (known->second == wd)
            return true;
        const auto old = s->watches.find(known->second);
        if (old != s->watches.end()) {
            erase_one_name(&old->second.spanned, directory);
            if (unused(old->second))
                remove_watch(s, old);
        }
    }
    s->watches[wd].spanned.push_back(directory);
    s->spanned[directory] = wd;
    return true;
}

std::vector<Entry_event> take_entry_events(Watch_table *t) {
    Watch_state *s = state_of(t);
    s->waking_entry_events = 0;
    return std::exchange(s->entry_events, {});
}

std::size_t n_watches(const Watch_table *t) {
    return state_of(t)->watches.size();
}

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
