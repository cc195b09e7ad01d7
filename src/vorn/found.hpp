// Files found through patterns (--glob): the names a pattern matches at the start, taken with the
// operands, and, while following, the files that come to match later, taken up as new records
// from their first byte; a file is taken once, whatever names it has (its device and inode tell),
// and a found file whose name has gone is let go, so that its record can serve another. Where the
// names come from (entries that the watch table saw appear, or the patterns expanded again at a
// poll) is decided here; reading the files is the follow loop's business.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/vorn/patterns.hpp"
#include "src/vorn/record.hpp"
#include "src/vorn/retired.hpp"
#include "src/vorn/watches.hpp"

struct Found_pattern {
    Glob_pattern pattern;
    // Every directory it spans has a watch, so that the entries that appear are told; else it is
    // expanded again at every poll.
    bool watched = false;
    // Its fixed directory could not be read, and that was said; said again only after it could.
    bool fixed_told = false;
};

// A file as the patterns know it: its device and inode, and its birth time (where the file
// system keeps none, its last status change), so that a new file on a freed inode is never taken
// for the one that had it.
struct File_key {
    dev_t dev;
    ino_t ino;
    std::int64_t sec;
    std::int64_t nsec;
    auto operator<=>(const File_key &) const = default;
};

// What a name that a pattern gave led to when it was last looked at.
struct Seen_file {
    File_key key;
    std::uint64_t round; // the last expansion at a poll that gave the name
    bool told_unopened;  // its open failed, which was said once
};

struct Found_files {
    std::vector<Found_pattern> patterns;
    std::unordered_map<std::string, Seen_file> seen;
    // The files followed, under a name the patterns gave or another: one that comes under a
    // new name (a rotation that shifts app.log.1 to app.log.2) has been copied already and is
    // not taken again. Kept while a name the patterns gave leads to it.
    std::set<File_key> taken;
    // By record: the name it was found under, which it points to; null for an operand.
    std::vector<std::unique_ptr<char[]>> owned_names;
    std::vector<std::size_t> free_records; // let go, for new records to reuse
    // Names that found no descriptor free, tried again at every poll; and those whose let-go
    // record may have hidden a new file under the same name, looked at before the next pass.
    std::vector<std::string> waiting;
    std::vector<std::string> look_again;
    std::uint64_t round = 0;
};

// Takes the patterns of the command line.
void add_patterns(Found_files *found, const std::vector<Glob_pattern> &patterns);

// Appends to records the names the patterns match now that are not taken already, by name or by
// file: each pattern's names in the order the shell gives them, the patterns in order. A fixed
// directory that cannot be read is reported; false then.
bool take_matches_at_start(Found_files *found, std::vector<File_spec> *records);

// Whether following has patterns, which keep it going with no file left.
[[nodiscard]] bool has_patterns(const Found_files *found);

// Whether record i was found by a pattern.
[[nodiscard]] bool is_found(const Found_files *found, std::size_t i);

// Watches the directories that every pattern spans; a pattern whose directories cannot all be
// watched is expanded again at every poll instead.
void watch_patterns(Found_files *found, Watch_table *table);

// The names that may have come to match since the last call: the entries the table saw appear
// (a directory that appears at a wildcard level is watched and looked into), and at a poll the
// expansions of the patterns that are not watched, and the names that waited for a descriptor.
[[nodiscard]] std::vector<std::string> names_to_consider(Found_files *found, Watch_table *table,
                                                         bool poll);

// What became of a name considered.
enum class Take_result {
    passed_over, // nothing to take: followed already, gone, not a file that can be followed
    taken,       // *index is its new record, opened at its first byte
    no_descriptor,
};

// Takes up the file that name leads to as a new record (a let-go slot, else one appended), unless
// it is followed already by a record or a retired file of one; "has appeared;  following new
// file" says so. A file that cannot be opened is reported once, and tried again when its name
// comes up again; with no descriptor free nothing is said (errno tells which shortage).
[[nodiscard]] Take_result take_name(Found_files *found, std::vector<File_spec> *records,
                                    const Retired_files &retired, const std::string &name,
                                    std::size_t *index);

// A file that a record following by name let go because its name was gone: its identity and the
// offset up to which it was copied.
struct Dropped_file {
    dev_t dev;
    ino_t ino;
    off_t size;
};

// Where another name that the patterns gave still leads to a dropped file (it was renamed, or had
// a second link), the file is taken up under that name from the offset reached, silently: what
// it gets later is not lost, and nothing is copied twice. The new records' indices.
[[nodiscard]] std::vector<std::size_t> take_over_renamed(Found_files *found,
                                                         std::vector<File_spec> *records,
                                                         const Retired_files &retired,
                                                         const std::vector<Dropped_file> &dropped);

// After a poll's names were taken: the files that no name the patterns gave leads to any more are
// forgotten.
void forget_unnamed_files(Found_files *found);

// No descriptor is free for name (errnum says which shortage): said once, and the name waits for
// the next poll.
void wait_for_descriptor(Found_files *found, const std::string &name, int errnum);

// Why a found record is let go after its turn.
enum class Let_go {
    no,
    given_up, // refused or given up with a message of its own: its file is not taken again
    gone,     // with --follow=name, its name is gone and its file closed; with
              // --follow=descriptor, after a poll found it unchanged long enough, its file has
              // no name left ("has been removed; no longer following")
};

// Whether found record i is to be let go after its turn, and why. A record with a retired file is
// kept until that is read out.
[[nodiscard]] Let_go to_let_go(const Found_files *found, const File_spec *f, std::size_t i,
                               bool has_retired_file, bool poll);

// Closes the record's descriptor and marks it ignored, for the watches to leave it.
void let_go(File_spec *f, Let_go why);

// After the watches left it: the slot of let-go record i is free. A name that is gone is forgotten
// and looked at again before the next pass, for a file that may have come under it meanwhile; a
// given-up file stays known, so that it is not taken again while the name leads to it.
void free_record(Found_files *found, File_spec *f, std::size_t i, Let_go why, Watch_table *table);
