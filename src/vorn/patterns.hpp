// The patterns that find files later: what a pattern matches now, in the order the shell would
// give it, which directories it spans (where a new entry may come to match), and whether a name
// that appears in one of them matches. Wildcards (*, ?, [...]) may stand in any component. They
// are matched as the shell matches them: a wildcard never matches a slash, nor a leading dot of
// a component, and a bracket that is never closed stands for itself. Nothing here opens a file
// for reading or reports anything.
#pragma once

#include <string>
#include <vector>

// A pattern taken apart: the leading components without wildcards, as one directory name ("" for
// the working directory, "/" for the root), and the components from the first wildcard on, the
// last of which names the files.
struct Glob_pattern {
    const char *text; // as given, not copied
    std::string fixed_directory;
    std::vector<std::string> wild_components;
};

// The pattern's parts; false for a pattern that cannot find anything later: the empty pattern,
// and one whose last component is empty (a pattern ending in a slash names directories).
[[nodiscard]] bool parse_pattern(const char *text, Glob_pattern *pattern);

// Whether a component holds a wildcard that the shell would expand.
[[nodiscard]] bool has_wildcard(const std::string &component);

// What expand_pattern found: the names that match now, sorted as the shell sorts them, and 0 or
// the error number of opening the fixed directory (ENOENT when it is missing, EACCES, ENOTDIR),
// in which case there are no names.
struct Expansion {
    std::vector<std::string> names;
    int errnum;
};
[[nodiscard]] Expansion expand_pattern(const Glob_pattern &pattern);

// The directories in which a new entry may make a name match: the fixed directory, and every
// directory that matches the pattern's components up to one before the last. Sorted, each once.
[[nodiscard]] std::vector<std::string> spanned_directories(const Glob_pattern &pattern);

// The name of entry in directory, as expand_pattern would write it.
[[nodiscard]] std::string entry_name(const std::string &directory, const std::string &entry);

// Whether name, written as expand_pattern writes names, matches the whole pattern, or only as
// far as one of its directory levels (so that a directory that appears under that name must be
// watched in turn).
enum class Pattern_match { none, directory_level, whole };
[[nodiscard]] Pattern_match match_name(const Glob_pattern &pattern, const std::string &name);

// The part of pattern that names the entries below directory, a name that matches pattern as far
// as one of its directory levels: directory as its fixed directory, and the components after that
// level.
[[nodiscard]] Glob_pattern pattern_below(const Glob_pattern &pattern, const std::string &directory);
