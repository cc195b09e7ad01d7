// The watch table: watches that follow the records, and the events that name them. Only the
// choice of records for a pass depends on it; nothing here reads a file or changes what a record
// says.
//
// In this file, in order: the masks and the table's structures; marking named records; adding
// and leaving watches (files, directories, the links along a name); the busy/quiet policy; one
// record's watches brought up to date; the instance closed and a dropped watch forgotten; the
// decoding of events; then the routines of the header.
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
#include <unordered_map>
#include <unordered_set>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/remote-fs.hpp"
#include "src/vorn/settings.hpp"

namespace {

// What can change an open file's status or data. Reading, opening and closing without writing
// are left out, so that the loop's own calls never wake it.
constexpr std::uint32_t file_mask =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// The same while the file is busy: its writes are not reported (the loop looks again anyway),
// its moves and removal still are.
constexpr std::uint32_t busy_file_mask = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// What can change the file that a name leads to.
constexpr std::uint32_t directory_mask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR;

} // namespace

// One watch of the instance, shared by the records that use it (the kernel gives one watch per
// inode).
struct Watch {
    bool is_directory = false;
    unsigned busy_count = 0; // records using it that are busy (start_busy, end_busy)
    // Its users, which are its count: it is removed once both lists are empty.
    // A file watch: the records whose file, or replaced file still read, it is.
    std::vector<std::size_t> records;
    // A directory watch: the records by the last component of their names; events about other
    // entries name nobody.
    std::unordered_map<std::string_view, std::vector<std::size_t>> names;
};

// A directory watch along the resolution of a name that is a symbolic link: the directory of a
// link's target, with the target's last component (kept in Watch_state::link_bases).
struct Link_watch {
    int wd = -1;
    std::string_view base;
};

struct Record_watch {
    int file_wd = -1;             // on the open file
    int dir_wd = -1;              // on the directory of the name
    int retired_wd = -1;          // on the replaced file that is still read
    std::uint8_t data_streak = 0; // passes in a row that gave data, up to 2
    bool busy = false;            // counted in the busy_count of file_wd and in n_busy
    // Where the links along the name lead, link by link; looked up again after an event in one
    // of their directories (relink), since the link may lead elsewhere now.
    std::vector<Link_watch> links;
    bool relink = false;
    bool awaited = false; // in Watch_state::awaited
    // The last update of the record's watches added one, and it has not been visited since
    // without changing again.
    bool watch_added = false;
};

// The table: off while its instance is closed, on otherwise.
struct Watch_state {
    int inotify_fd = -1;
    bool watches_full = false; // the kernel refused a watch for want of room: no more are tried
    unsigned n_busy = 0;       // records that are busy (start_busy, end_busy)
    std::vector<Record_watch> records;
    std::unordered_map<int, Watch> watches;
    // The records named since the last pass, with their Record_event bits.
    std::vector<std::uint8_t> marks;
    std::vector<std::size_t> named;
    // The last components of link targets, which directory watches' names point into; kept for
    // the run, as the operands are (links mostly lead to a few names, such as "0.log").
    std::unordered_set<std::string> link_bases;
    // Records whose names a look-up after an event found missing: the next event in one of their
    // directories names them, whatever entry it is about.
    std::vector<std::size_t> awaited;
};

Watch_table::Watch_table() : state(std::make_unique<Watch_state>()) {}

Watch_table::~Watch_table() {
    (void)close_table(this);
}

Watch_state *state_of(const Watch_table *t) {
    return t->state.get();
}

namespace {

void mark(Watch_state *s, std::size_t i, std::uint8_t events) {
    if (s->marks[i] == 0)
        s->named.push_back(i);
    s->marks[i] |= events;
}

void mark_all(Watch_state *s, const Watch &watch, std::uint8_t events) {
    for (std::size_t i : watch.records)
        mark(s, i, events);
    for (const auto &name : watch.names)
        for (std::size_t i : name.second)
            mark(s, i, events);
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
    if (watch.records.empty() && watch.names.empty()) {
        // Fails only when the kernel has dropped the watch already; its notice is on its way.
        (void)inotify_rm_watch(s->inotify_fd, it->first);
        s->watches.erase(it);
    }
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
    const int wd = add_watch(s, directory.c_str(), directory_mask);
    if (wd < 0)
        return -1;
    Watch &watch = s->watches[wd];
    watch.is_directory = true;
    watch.names[base].push_back(i);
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

// The busy count is kept by these two alone: the record's mark, its file watch's count and the
// table's. Record i, whose file watch is on the open file at fd, becomes busy: its writes stop
// being reported once it is the first busy user of the watch.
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

// Record i is busy no more: its watch reports writes again once no user is busy. With fd < 0 (the
// descriptor may be closed already, or the watch is going) the mask is left alone.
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

// The kernel has dropped the watch (its file is gone, or its file system unmounted): the records
// that used it are polled until they change.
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
    for (Record_watch &r : s->records)
        r = Record_watch{};
    s->awaited.clear();
}

// An event on a file watch names the records that follow the file (or still read it, replaced):
// their data or status, and their names when the file moved away or was removed.
void take_file_event(Watch_state *s, const Watch &watch, std::uint32_t mask) {
    std::uint8_t events = data_changed;
    if (mask & IN_MOVE_SELF)
        events |= name_moved;
    if (mask & IN_DELETE_SELF)
        events |= name_changed;
    for (std::size_t i : watch.records)
        mark(s, i, events);
}

bool uses_directory(const Record_watch &r, int wd) {
    return r.dir_wd == wd || std::any_of(r.links.begin(), r.links.end(),
                                         [wd](const Link_watch &link) { return link.wd == wd; });
}

// An event in directory wd: the awaited records that watch it are named, once.
void name_awaited(Watch_state *s, int wd) {
    auto keep = s->awaited.begin();
    for (std::size_t i : s->awaited) {
        Record_watch &r = s->records[i];
        if (uses_directory(r, wd)) {
            r.awaited = false;
            // Still only moved away, as far as this event tells.
            mark(s, i, name_moved);
        } else {
            *keep++ = i;
        }
    }
    s->awaited.erase(keep, s->awaited.end());
}

// An event on a directory watch names the records whose last component is the entry it is
// about (at most event.len bytes at name); one about the directory itself names them all.
void take_directory_event(Watch_state *s, const Watch &watch, const inotify_event &event,
                          const char *name) {
    if (!s->awaited.empty())
        name_awaited(s, event.wd);
    // The directory itself changed: every name in it may lead elsewhere.
    if (event.len == 0) {
        mark_all(s, watch, name_changed);
        return;
    }
    const auto entry = watch.names.find(std::string_view(name, strnlen(name, event.len)));
    if (entry == watch.names.end())
        return;
    for (std::size_t i : entry->second) {
        mark(s, i, (event.mask & IN_MOVED_FROM) ? name_moved : name_changed);
        // A link along the name may have been replaced, or its target moved.
        if (!s->records[i].links.empty())
            s->records[i].relink = true;
    }
}

// Takes in one event, whose entry name (event.len bytes, padded with NULs) is at name.
void take_event(Watch_state *s, const inotify_event &event, const char *name) {
    // Events were lost: any file may have changed, and any name may lead elsewhere.
    if (event.mask & IN_Q_OVERFLOW) {
        for (std::size_t i = 0; i < s->records.size(); i++)
            mark(s, i, data_changed | name_moved);
        return;
    }
    const auto it = s->watches.find(event.wd);
    // A watch removed since, whose last events were still queued.
    if (it == s->watches.end())
        return;
    const Watch &watch = it->second;
    if (event.mask & IN_IGNORED) {
        mark_all(s, watch, watch.is_directory ? name_changed : data_changed);
        forget_watch(s, event.wd);
        return;
    }
    if (watch.is_directory)
        take_directory_event(s, watch, event, name);
    else
        take_file_event(s, watch, event.mask);
}

} // namespace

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

bool drain_events(Watch_table *t) {
    Watch_state *s = state_of(t);
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(s->inotify_fd, buffer, sizeof buffer);
        if (n > 0) {
            take_events(t, buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        close_instance(s);
        return false;
    }
}

bool any_named(const Watch_table *t) {
    return !state_of(t)->named.empty();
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

void take_events(Watch_table *t, const char *buffer, std::size_t length) {
    Watch_state *s = state_of(t);
    std::size_t pos = 0;
    while (length - pos >= sizeof(inotify_event)) {
        inotify_event event;
        std::memcpy(&event, buffer + pos, sizeof event);
        const char *name = buffer + pos + sizeof event;
        if (event.len > length - pos - sizeof event)
            break;
        pos += sizeof event + event.len;
        take_event(s, event, name);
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

std::vector<Named_record> take_named(Watch_table *t) {
    Watch_state *s = state_of(t);
    std::sort(s->named.begin(), s->named.end());
    std::vector<Named_record> named;
    named.reserve(s->named.size());
    for (std::size_t i : s->named) {
        named.push_back({i, s->marks[i]});
        s->marks[i] = 0;
    }
    s->named.clear();
    return named;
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
