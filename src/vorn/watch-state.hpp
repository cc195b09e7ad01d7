// The watch table's own structures, shared by its three files: watches.cpp keeps the watches up
// to date with the records, watch-events.cpp turns the instance's events into named records, and
// watch-busy.cpp keeps the busy count. Nothing else includes it.
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/vorn/watches.hpp"

// One watch of the instance, shared by the records that use it (the kernel gives one watch per
// inode).
struct Watch {
    bool is_directory = false;
    dev_t dev = 0; // a directory's identity, by which it is found again (directories_by_identity)
    ino_t ino = 0;
    unsigned busy_count = 0; // records using it that are busy (start_busy, end_busy)
    // Its users, which are its count: it is removed once both lists are empty.
    // A file watch: the records whose file, or replaced file still read, it is.
    std::vector<std::size_t> records;
    // A directory watch: the records by the last component of their names; events about other
    // entries name nobody.
    std::unordered_map<std::string_view, std::vector<std::size_t>> names;
    // A directory that patterns span, by the names it is found under: every entry that appears
    // or goes in it is told to the patterns (Entry_event).
    std::vector<std::string> spanned;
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
    // The directory watches by the identity of their directories. A directory watched already is
    // never asked for again: the kernel replaces a watch's mask when it is asked again, and
    // events that come while it does so can be lost.
    std::map<std::pair<dev_t, ino_t>, int> directories_by_identity;
    // The directories that patterns span, by name, with their watches.
    std::unordered_map<std::string, int> spanned;
    // What happened in them since the last take_entry_events, and how many of those are worth a
    // wake-up (an entry that went away is not).
    std::vector<Entry_event> entry_events;
    std::size_t waking_entry_events = 0;
};

// A watch that nobody uses any more: no record, no name, no pattern.
inline bool unused(const Watch &watch) {
    return watch.records.empty() && watch.names.empty() && watch.spanned.empty();
}

// Record i is named, with the Record_event bits events, for the next pass.
inline void mark(Watch_state *s, std::size_t i, std::uint8_t events) {
    if (s->marks[i] == 0)
        s->named.push_back(i);
    s->marks[i] |= events;
}

inline void mark_all(Watch_state *s, const Watch &watch, std::uint8_t events) {
    for (std::size_t i : watch.records)
        mark(s, i, events);
    for (const auto &name : watch.names)
        for (std::size_t i : name.second)
            mark(s, i, events);
}

// What can change an open file's status or data. Reading, opening and closing without writing
// are left out, so that the loop's own calls never wake it.
constexpr std::uint32_t file_mask =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// The same while the file is busy: its writes are not reported (the loop looks again anyway),
// its moves and removal still are.
constexpr std::uint32_t busy_file_mask = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// The busy count is kept by these two alone (watch-busy.cpp): the record's mark, its file
// watch's count and the table's. Record i, whose file watch is on the open file at fd, becomes
// busy: its writes stop being reported once it is the first busy user of the watch.
void start_busy(Watch_state *s, std::size_t i, int fd);
// Record i is busy no more: its watch reports writes again once no user is busy. With fd < 0 (the
// descriptor may be closed already, or the watch is going) the mask is left alone.
void end_busy(Watch_state *s, std::size_t i, int fd);

// The kernel has dropped watch wd (its file is gone, or its file system unmounted): the records
// that used it are polled until they change.
void forget_watch(Watch_state *s, int wd);

// Removes watch it of the table, which nobody uses any more, from the kernel's instance too.
void remove_watch(Watch_state *s, std::unordered_map<int, Watch>::iterator it);

// Closes the instance and forgets every watch and mark of a record's watches.
void close_instance(Watch_state *s);
