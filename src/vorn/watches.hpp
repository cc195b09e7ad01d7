// Which records changed: the table of inotify watches on the followed files and on the
// directories of the names that are looked up again, the decoding of their events into the
// records they name, and the busy/quiet policy that stops a busy file's writes from being
// reported. When the next pass comes is the wait's business (wait.hpp), one layer above. Nothing
// here reads a file or changes what a record says about its file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/vorn/record.hpp"

// Where a name is looked up: its directory ("." for a name without a slash) and its last
// component, which is empty when the name ends in a slash. base points into name.
struct Name_parts {
    std::string directory;
    std::string_view base;
};
[[nodiscard]] Name_parts split_name(const char *name);

// What the events of a wake-up say about one record, as bits.
enum Record_event : std::uint8_t {
    data_changed = 1, // the open file's data or status
    name_moved = 2,   // the name's file moved away: the name may come back or lead elsewhere
    name_changed = 4, // the name was created, removed or replaced, or its directory changed
};

struct Named_record {
    std::size_t index;
    std::uint8_t events; // Record_event bits
};

// What happened in a directory that patterns span: an entry appeared (created, moved in, its
// attributes changed) or went, or the directory itself is no longer watched (removed, or events
// were lost: then directory is empty, and every pattern must be looked at again).
struct Entry_event {
    enum Kind : std::uint8_t { appeared, gone, directory_lost };
    Kind kind;
    std::string directory; // as the patterns write it
    std::string entry;     // empty for directory_lost
};

struct Watch_state;

// The watch table: off while it has no inotify instance, on otherwise. Owns the instance, which
// is closed with it.
class Watch_table {
  public:
    Watch_table();
    // Neither copied nor moved: a copy would close the instance twice, and a moved-from table
    // would have no state for its destructor.
    Watch_table(const Watch_table &) = delete;
    Watch_table &operator=(const Watch_table &) = delete;
    Watch_table(Watch_table &&) = delete;
    Watch_table &operator=(Watch_table &&) = delete;
    ~Watch_table();

  private:
    std::unique_ptr<Watch_state> state;
    friend Watch_state *state_of(const Watch_table *t);
};

// Opens an inotify instance with the watches of the records as they are, and clears their
// watch_stale marks; an instance that cannot be had is left out silently. Called again once the
// table was closed, it starts anew: nothing named before counts.
void open_table(Watch_table *t, File_spec *f, std::size_t n_files);

// Makes room for records up to n_records, which the follow loop added.
void grow_table(Watch_table *t, std::size_t n_records);

// Record i is gone for good and its slot may serve a new record: whatever the table still keeps of
// it is forgotten. Its watches must have been left already (update_watches after ignore).
void forget_record(Watch_table *t, std::size_t i);

// Watches directory, which patterns span, for the entries that appear and go in it (shared with
// the watches of records' names); whether it is watched now. A directory on a remote file system
// is not: its events would miss other hosts' changes.
bool watch_spanned_directory(Watch_table *t, const std::string &directory);

// What happened in the spanned directories since the last call, in the order it happened.
[[nodiscard]] std::vector<Entry_event> take_entry_events(Watch_table *t);

// Closes the instance and forgets every watch; true when there was one.
bool close_table(Watch_table *t);

// The instance's descriptor, for the wait to poll, or -1 while the table is off.
[[nodiscard]] int events_fd(const Watch_table *t);

// Reads every event queued on the instance; false when the instance failed and was closed.
bool drain_events(Watch_table *t);

// Whether events named a record, or an entry appeared in a spanned directory, since the last
// take_named and take_entry_events.
[[nodiscard]] bool any_named(const Watch_table *t);

// Makes the watches follow the records visited by the last pass that say they changed
// (watch_stale), and clears that mark; records not visited cost nothing.
void update_watches(Watch_table *t, File_spec *f, const std::vector<std::size_t> &visited);

// What a pass found at record i (of f). A record that gives data in two passes in a row is busy:
// its writes no longer need to wake the loop, which looks again anyway, and its watch stops
// reporting them, since every reported write costs the writer. The first pass that finds it
// quiet reports writes again and names it once more, for what came in between.
void note_pass_result(Watch_table *t, const File_spec *f, std::size_t i, bool gave_data);

// Whether watches would name record i for any change of its open file (and, following by name, of
// what its name leads to): it has them, and its writes are reported (it is not busy).
[[nodiscard]] bool covered_by_watches(const Watch_table *t, std::size_t i);

// Whether a record is busy, so that the gathering after data may pause.
[[nodiscard]] bool busy_records(const Watch_table *t);

// The records named since the last call, in operand order, with what their events said; the
// named set is empty afterwards.
[[nodiscard]] std::vector<Named_record> take_named(Watch_table *t);

// The record's file was replaced by an event's look-up while the old one (retired_fd) is still
// read: its watch stays for the old file, naming the record, until retired_file_closed.
void keep_watch_for_retired(Watch_table *t, std::size_t index, int retired_fd);
void retired_file_closed(Watch_table *t, std::size_t index);

// A look-up after an event found the record's name missing for now (the next step of a rotation
// is yet to come): the next event in the directories along the name names the record again,
// whatever entry it is about, not only the unchanged-poll count.
void name_missing(Watch_table *t, std::size_t index);

// Moves a descriptor of the loop's own above those that files get, so that a file opened or
// reopened later gets the number it would get without notifications ("closing %s (fd=%d)" shows
// it); the descriptor now. Where that cannot be done the descriptor stays where it is.
[[nodiscard]] int out_of_the_way(int fd);

// For tests: takes in a buffer of inotify events as read from the instance.
void take_events(Watch_table *t, const char *buffer, std::size_t length);
// For tests: the number of watches.
[[nodiscard]] std::size_t n_watches(const Watch_table *t);
