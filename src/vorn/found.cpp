// Files found through patterns. Every name a pattern gives is looked at the same way, whether it
// comes from the start, an entry the watch table saw appear or an expansion at a poll: a file
// that a record follows already, or a retired file of one, is passed over, and so is a name whose
// file is the one it led to when last looked at, or one taken before under another name.
//
// In this file, in order: the records' slots and the files followed; the start; the watches and
// the names to consider; taking a name; letting go.
#include "src/vorn/found.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/open-safer.hpp"
#include "lib/quotearg.hpp"
#include "src/vorn/settings.hpp"

namespace {

// The name of a slot that no record holds: never looked at, since the slot is ignored.
char no_name[] = "";

// A new record's slot: one let go, else one appended. Its name is a copy of name, owned here.
std::size_t new_slot(Found_files *found, std::vector<File_spec> *records, const std::string &name) {
    std::size_t i;
    if (!found->free_records.empty()) {
        i = found->free_records.back();
        found->free_records.pop_back();
    } else {
        i = records->size();
        records->emplace_back();
    }
    // The operands own no name here.
    found->owned_names.resize(records->size());
    auto copy = std::make_unique<char[]>(name.size() + 1);
    std::memcpy(copy.get(), name.c_str(), name.size() + 1);
    (*records)[i] = File_spec{};
    (*records)[i].name = copy.get();
    found->owned_names[i] = std::move(copy);
    return i;
}

bool same_file(const struct stat &st, dev_t dev, ino_t ino) {
    return st.st_dev == dev && st.st_ino == ino;
}

// The key and type of the file at path (or of descriptor dirfd, with an empty path).
bool key_of(int dirfd, const char *path, File_key *key, mode_t *mode) {
    struct statx sx;
    const int flags = *path == '\0' ? AT_EMPTY_PATH : 0;
    if (statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, &sx) != 0)
        return false;
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    *key = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino,
            born ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec,
            born ? sx.stx_btime.tv_nsec : sx.stx_ctime.tv_nsec};
    *mode = sx.stx_mode;
    return true;
}

// Whether a record follows the file of key, or still reads it as a replaced file.
bool followed(const std::vector<File_spec> &records, const Retired_files &retired,
              const File_key &key) {
    for (const File_spec &f : records)
        if (!f.ignore && f.fd >= 0 && f.dev == key.dev && f.ino == key.ino)
            return true;
    struct stat old;
    return std::any_of(retired.begin(), retired.end(), [&](const Retired_file &r) {
        return fstat(r.fd, &old) == 0 && same_file(old, key.dev, key.ino);
    });
}

// Whether the file just opened at fd is still one to take: one that can be followed, that no
// record follows and that was not taken before (unless it is handed over from the record that
// took it); then it counts as taken, and *st and *key are its status and key.
bool still_to_take(Found_files *found, const std::vector<File_spec> &records,
                   const Retired_files &retired, int fd, bool handed_over, struct stat *st,
                   File_key *key) {
    mode_t mode;
    return fstat(fd, st) == 0 && key_of(fd, "", key, &mode) && is_followable_type(st->st_mode) &&
           !followed(records, retired, *key) && (found->taken.insert(*key).second || handed_over);
}

// A new found record for name that holds fd, read from offset on.
std::size_t record_found(Found_files *found, std::vector<File_spec> *records,
                         const std::string &name, int fd, off_t offset, const struct stat &st) {
    const std::size_t i = new_slot(found, records, name);
    File_spec *f = &(*records)[i];
    f->vornable = true;
    record_open_fd(f, fd, offset, &st, Read_mode::nonblocking);
    return i;
}

// Whether a record that is not given up has the name; following by name, it takes care of
// whatever the name leads to.
bool record_named(const std::vector<File_spec> &records, const std::string &name) {
    return std::any_of(records.begin(), records.end(),
                       [&](const File_spec &f) { return !f.ignore && name == f.name; });
}

void tell_unreadable(Found_pattern *p, int errnum) {
    if (p->fixed_told)
        return;
    p->fixed_told = true;
    const std::string &dir = p->pattern.fixed_directory;
    error(0, errnum, _("cannot read directory %s"), quote(dir.empty() ? "." : dir.c_str()));
}

bool table_on(const Watch_table *table) {
    return table != nullptr && events_fd(table) >= 0;
}

// Watches every directory that pattern spans; whether all of them are watched.
bool watch_spanned(Watch_table *table, const Glob_pattern &pattern) {
    bool all = true;
    for (const std::string &directory : spanned_directories(pattern))
        all &= watch_spanned_directory(table, directory);
    return all;
}

} // namespace

void add_patterns(Found_files *found, const std::vector<Glob_pattern> &patterns) {
    for (const Glob_pattern &p : patterns)
        found->patterns.push_back({p});
}

bool has_patterns(const Found_files *found) {
    return found != nullptr && !found->patterns.empty();
}

bool is_found(const Found_files *found, std::size_t i) {
    return found != nullptr && i < found->owned_names.size() && found->owned_names[i] != nullptr;
}

bool take_matches_at_start(Found_files *found, std::vector<File_spec> *records) {
    bool ok = true;
    found->owned_names.resize(records->size());
    if (found->patterns.empty())
        return ok;
    // The files of the operands, as they are now: a match that is one of them is not taken again.
    for (const File_spec &f : *records) {
        File_key key;
        mode_t mode;
        if (is_stdin_name(f.name) ? key_of(STDIN_FILENO, "", &key, &mode)
                                  : key_of(AT_FDCWD, f.name, &key, &mode))
            found->taken.insert(key);
    }
    for (Found_pattern &p : found->patterns) {
        const Expansion expansion = expand_pattern(p.pattern);
        if (expansion.errnum != 0) {
            tell_unreadable(&p, expansion.errnum);
            ok = false;
            continue;
        }
        for (const std::string &name : expansion.names) {
            File_key key;
            mode_t mode;
            // A directory, or a name gone since it was listed, is no file to follow.
            if (record_named(*records, name) || !key_of(AT_FDCWD, name.c_str(), &key, &mode) ||
                !is_followable_type(mode))
                continue;
            found->seen[name] = {key, 0, false};
            if (!found->taken.insert(key).second)
                continue;
            (void)new_slot(found, records, name);
        }
    }
    return ok;
}

void watch_patterns(Found_files *found, Watch_table *table) {
    for (Found_pattern &p : found->patterns)
        p.watched = table_on(table) && watch_spanned(table, p.pattern);
}

namespace {

// An entry named name appeared in a directory that p spans: the name when it matches, and below
// a directory that appears at a wildcard level, what the rest of the pattern finds there.
void names_for_entry(Found_pattern *p, Watch_table *table, const std::string &name,
                     std::vector<std::string> *names) {
    const Pattern_match match = match_name(p->pattern, name);
    if (match == Pattern_match::whole) {
        names->push_back(name);
    } else if (match == Pattern_match::directory_level) {
        // Watched before it is listed, so that nothing created in it meanwhile is missed.
        const Glob_pattern below = pattern_below(p->pattern, name);
        if (!watch_spanned(table, below))
            p->watched = false;
        for (std::string &found_name : expand_pattern(below).names)
            names->push_back(std::move(found_name));
    }
}

// The names that the entries the table saw appear in the spanned directories give; an entry that
// went is forgotten, and a lost directory leaves its patterns to the polls.
void names_from_events(Found_files *found, Watch_table *table, std::vector<std::string> *names) {
    for (const Entry_event &e : take_entry_events(table)) {
        if (e.kind == Entry_event::directory_lost) {
            // The fixed directory gone, or events lost: the polls look until it is back.
            for (Found_pattern &p : found->patterns)
                if (e.directory.empty() || e.directory == p.pattern.fixed_directory)
                    p.watched = false;
            continue;
        }
        std::string name = entry_name(e.directory, e.entry);
        if (e.kind == Entry_event::gone) {
            found->seen.erase(name);
            continue;
        }
        for (Found_pattern &p : found->patterns)
            names_for_entry(&p, table, name, names);
    }
}

// The names of the patterns that are not watched, expanded again; whether there were any.
bool names_of_polled_patterns(Found_files *found, Watch_table *table,
                              std::vector<std::string> *names) {
    bool any_polled = false;
    for (Found_pattern &p : found->patterns) {
        if (p.watched)
            continue;
        any_polled = true;
        // Watched first, so that what appears between the listing and the watch is not missed.
        const bool watched = table_on(table) && watch_spanned(table, p.pattern);
        Expansion expansion = expand_pattern(p.pattern);
        if (expansion.errnum != 0) {
            tell_unreadable(&p, expansion.errnum);
            continue;
        }
        p.fixed_told = false;
        p.watched = watched;
        for (std::string &name : expansion.names) {
            const auto seen = found->seen.find(name);
            if (seen != found->seen.end())
                seen->second.round = found->round;
            names->push_back(std::move(name));
        }
    }
    return any_polled;
}

// What this round of polled expansions no longer gives is gone: its file is forgotten with it.
void forget_names_no_longer_given(Found_files *found) {
    auto given_by_a_poll = [found](const std::string &name) {
        return std::any_of(found->patterns.begin(), found->patterns.end(),
                           [&](const Found_pattern &p) {
                               return !p.watched && !p.fixed_told &&
                                      match_name(p.pattern, name) == Pattern_match::whole;
                           });
    };
    for (auto it = found->seen.begin(); it != found->seen.end();)
        it = it->second.round != found->round && given_by_a_poll(it->first) ? found->seen.erase(it)
                                                                            : std::next(it);
}

} // namespace

std::vector<std::string> names_to_consider(Found_files *found, Watch_table *table, bool poll) {
    std::vector<std::string> names = std::exchange(found->look_again, {});
    if (table_on(table))
        names_from_events(found, table, &names);
    if (!poll)
        return names;
    found->round++;
    if (names_of_polled_patterns(found, table, &names))
        forget_names_no_longer_given(found);
    names.insert(names.end(), std::make_move_iterator(found->waiting.begin()),
                 std::make_move_iterator(found->waiting.end()));
    found->waiting.clear();
    return names;
}

Take_result take_name(Found_files *found, std::vector<File_spec> *records,
                      const Retired_files &retired, const std::string &name, std::size_t *index) {
    File_key key;
    mode_t mode;
    if (!key_of(AT_FDCWD, name.c_str(), &key, &mode) || !is_followable_type(mode))
        return Take_result::passed_over;
    const auto seen = found->seen.find(name);
    if (seen != found->seen.end() && seen->second.key == key && !seen->second.told_unopened)
        return Take_result::passed_over;
    Seen_file &now = found->seen[name];
    now = {key, found->round, seen != found->seen.end() && seen->second.told_unopened};
    if (settings.follow_mode == Follow_name && record_named(*records, name))
        return Take_result::passed_over;
    if (followed(*records, retired, key)) {
        found->taken.insert(key);
        return Take_result::passed_over;
    }
    // Followed before under another name, and copied then.
    if (found->taken.count(key) != 0)
        return Take_result::passed_over;

    const int fd = open_safer(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        const int open_errno = errno;
        if (open_errno == ENOENT)
            return Take_result::passed_over;
        if (open_errno == EMFILE || open_errno == ENFILE)
            return Take_result::no_descriptor;
        if (!now.told_unopened)
            error(0, open_errno, _("cannot open %s for reading"), quote(name.c_str()));
        now.told_unopened = true;
        return Take_result::passed_over;
    }
    // The file the name leads to may have changed between the two looks.
    struct stat st;
    if (!still_to_take(found, *records, retired, fd, false, &st, &key)) {
        (void)close(fd);
        return Take_result::passed_over;
    }
    now = {key, found->round, false};
    // Everything in it is new: it is read from its first byte, where the open left it.
    *index = record_found(found, records, name, fd, 0, st);
    error(0, 0, _("%s has appeared;  following new file"), quote((*records)[*index].name));
    return Take_result::taken;
}

namespace {

// A name that the patterns gave and that leads to the dropped file now, or empty.
std::string other_name_of(const Found_files *found, const Dropped_file &d) {
    for (const auto &[name, seen] : found->seen) {
        if (seen.key.dev != d.dev || seen.key.ino != d.ino)
            continue;
        File_key key;
        mode_t mode;
        if (key_of(AT_FDCWD, name.c_str(), &key, &mode) && key == seen.key)
            return name;
    }
    return {};
}

} // namespace

std::vector<std::size_t> take_over_renamed(Found_files *found, std::vector<File_spec> *records,
                                           const Retired_files &retired,
                                           const std::vector<Dropped_file> &dropped) {
    std::vector<std::size_t> taken;
    for (const Dropped_file &d : dropped) {
        const std::string name = other_name_of(found, d);
        if (name.empty())
            continue;
        const int fd = open_safer(name.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        File_key key;
        if (!still_to_take(found, *records, retired, fd, true, &st, &key) ||
            !same_file(st, d.dev, d.ino)) {
            (void)close(fd);
            continue;
        }
        // A file cut short since is copied from its start, as after any truncation.
        const off_t offset = d.size <= st.st_size ? d.size : 0;
        if (lseek(fd, offset, SEEK_SET) != offset) {
            (void)close(fd);
            continue;
        }
        taken.push_back(record_found(found, records, name, fd, offset, st));
    }
    return taken;
}

void forget_unnamed_files(Found_files *found) {
    std::set<File_key> named;
    for (const auto &[name, seen] : found->seen)
        named.insert(seen.key);
    for (auto it = found->taken.begin(); it != found->taken.end();)
        it = named.count(*it) != 0 ? std::next(it) : found->taken.erase(it);
}

void wait_for_descriptor(Found_files *found, const std::string &name, int errnum) {
    Seen_file &seen = found->seen[name];
    if (!seen.told_unopened)
        error(0, errnum, _("cannot open %s for reading"), quote(name.c_str()));
    seen.told_unopened = true;
    found->waiting.push_back(name);
}

Let_go to_let_go(const Found_files *found, const File_spec *f, std::size_t i, bool has_retired_file,
                 bool poll) {
    if (!is_found(found, i) || has_retired_file)
        return Let_go::no;
    if (f->ignore)
        return Let_go::given_up;
    if (settings.follow_mode == Follow_name)
        return f->fd < 0 && (f->errnum == ENOENT || f->errnum == ENOTDIR) ? Let_go::gone
                                                                          : Let_go::no;
    if (f->fd < 0)
        return Let_go::given_up;
    // Looked at once per limit of unchanged polls, as a name is looked up again.
    const std::uintmax_t limit =
        std::max<std::uintmax_t>(settings.max_n_unchanged_stats_between_opens, 1);
    if (!poll || f->n_unchanged_stats == 0 || f->n_unchanged_stats % limit != 0)
        return Let_go::no;
    struct stat st;
    return fstat(f->fd, &st) == 0 && st.st_nlink == 0 ? Let_go::gone : Let_go::no;
}

void let_go(File_spec *f, Let_go why) {
    if (why == Let_go::gone && f->fd >= 0)
        error(0, 0, _("%s has been removed; no longer following"), quote(f->name));
    close_fd(f->fd, f->name);
    f->fd = -1;
    f->errnum = -1;
    f->ignore = true;
    f->watch_stale = true;
}

void free_record(Found_files *found, File_spec *f, std::size_t i, Let_go why, Watch_table *table) {
    if (why == Let_go::gone) {
        std::string name = f[i].name;
        found->seen.erase(name);
        found->look_again.push_back(std::move(name));
    }
    if (table != nullptr)
        forget_record(table, i);
    f[i] = File_spec{};
    f[i].name = no_name;
    f[i].ignore = true;
    f[i].fd = -1;
    f[i].errnum = -1;
    found->owned_names[i].reset();
    found->free_records.push_back(i);
}
