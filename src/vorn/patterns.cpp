// The patterns that find files later. A pattern is expanded one component at a time, so that the
// names it gives, the directories it spans and the names that appear later in those directories
// are all written the same way, and a directory that cannot be read below the fixed part is
// passed over as the shell passes it over.
#include "src/vorn/patterns.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// The components of text between slashes, without the empty ones that doubled slashes leave.
std::vector<std::string> components_of(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t slash = text.find('/', pos);
        if (slash == std::string_view::npos)
            slash = text.size();
        if (slash > pos)
            parts.emplace_back(text.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return parts;
}

// A component without wildcards as the name it stands for: every backslash quotes what follows.
std::string unescaped(const std::string &component) {
    std::string name;
    for (std::size_t i = 0; i < component.size(); i++) {
        if (component[i] == '\\' && i + 1 < component.size())
            i++;
        name += component[i];
    }
    return name;
}

// Whether an entry of a directory may match a component: "." and ".." never do, so that a
// pattern never climbs back up.
bool is_dot_or_dot_dot(const char *entry) {
    return std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0;
}

bool component_matches(const std::string &component, const char *entry) {
    return !is_dot_or_dot_dot(entry) && fnmatch(component.c_str(), entry, FNM_PERIOD) == 0;
}

// The directory to open for a directory name as the names are written ("" is the working one).
const char *openable(const std::string &directory) {
    return directory.empty() ? "." : directory.c_str();
}

bool is_directory(const std::string &name) {
    struct stat st;
    return stat(openable(name), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in directory that match component; only directories when want_directories. A
// component without wildcards is looked up instead of listed, so that a directory that can be
// searched but not read still leads on, as it does for the shell.
void matches_in(const std::string &directory, const std::string &component, bool want_directories,
                std::vector<std::string> *found) {
    if (!has_wildcard(component)) {
        const std::string name = entry_name(directory, unescaped(component));
        struct stat st;
        if (stat(name.c_str(), &st) == 0 && (!want_directories || S_ISDIR(st.st_mode)))
            found->push_back(name);
        return;
    }
    DIR *dir = opendir(openable(directory));
    if (dir == nullptr)
        return;
    while (const dirent *e = readdir(dir)) {
        if (!component_matches(component, e->d_name))
            continue;
        std::string name = entry_name(directory, e->d_name);
        if (!want_directories || is_directory(name))
            found->push_back(std::move(name));
    }
    (void)closedir(dir);
}

// The names that match the components up to (not including) level, each a directory.
std::vector<std::string> directories_at(const Glob_pattern &pattern, std::size_t level) {
    std::vector<std::string> current{pattern.fixed_directory};
    for (std::size_t i = 0; i < level && !current.empty(); i++) {
        std::vector<std::string> next;
        for (const std::string &d : current)
            matches_in(d, pattern.wild_components[i], true, &next);
        current = std::move(next);
    }
    return current;
}

void sort_as_the_shell(std::vector<std::string> *names) {
    std::sort(names->begin(), names->end(), [](const std::string &a, const std::string &b) {
        return std::strcoll(a.c_str(), b.c_str()) < 0;
    });
}

} // namespace

bool has_wildcard(const std::string &component) {
    for (std::size_t i = 0; i < component.size(); i++) {
        const char c = component[i];
        if (c == '\\') {
            i++;
        } else if (c == '*' || c == '?') {
            return true;
        } else if (c == '[') {
            // A ']' right after the '[' (or after its '!' or '^') is a member, not the end.
            std::size_t j = i + 1;
            if (j < component.size() && (component[j] == '!' || component[j] == '^'))
                j++;
            if (j < component.size() && component[j] == ']')
                j++;
            if (component.find(']', j) != std::string::npos)
                return true;
        }
    }
    return false;
}

bool parse_pattern(const char *text, Glob_pattern *pattern) {
    const std::string_view whole(text);
    if (whole.empty() || whole.back() == '/')
        return false;
    std::vector<std::string> parts = components_of(whole);
    if (parts.empty())
        return false;
    pattern->text = text;
    pattern->fixed_directory.assign(whole.front() == '/' ? 1 : 0, '/');
    pattern->wild_components.clear();
    // The last component names the files, whether or not it has a wildcard.
    std::size_t first_wild = parts.size() - 1;
    for (std::size_t i = 0; i + 1 < parts.size(); i++)
        if (has_wildcard(parts[i])) {
            first_wild = i;
            break;
        }
    for (std::size_t i = 0; i < first_wild; i++)
        pattern->fixed_directory = entry_name(pattern->fixed_directory, unescaped(parts[i]));
    pattern->wild_components.assign(parts.begin() + static_cast<std::ptrdiff_t>(first_wild),
                                    parts.end());
    return true;
}

std::string entry_name(const std::string &directory, const std::string &entry) {
    std::string name = directory;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += entry;
    return name;
}

Expansion expand_pattern(const Glob_pattern &pattern) {
    Expansion result{{}, 0};
    const int dir_fd = open(openable(pattern.fixed_directory), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        result.errnum = errno;
        return result;
    }
    (void)close(dir_fd);
    const std::size_t last = pattern.wild_components.size() - 1;
    for (const std::string &d : directories_at(pattern, last))
        matches_in(d, pattern.wild_components[last], false, &result.names);
    sort_as_the_shell(&result.names);
    return result;
}

std::vector<std::string> spanned_directories(const Glob_pattern &pattern) {
    std::vector<std::string> dirs;
    std::vector<std::string> level{pattern.fixed_directory};
    for (std::size_t i = 0;; i++) {
        dirs.insert(dirs.end(), level.begin(), level.end());
        if (i + 1 >= pattern.wild_components.size())
            break;
        std::vector<std::string> next;
        for (const std::string &d : level)
            matches_in(d, pattern.wild_components[i], true, &next);
        level = std::move(next);
    }
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    return dirs;
}

namespace {

// The components of name below the pattern's fixed directory; false when name is not below it.
bool components_below_fixed(const Glob_pattern &pattern, const std::string &name,
                            std::vector<std::string> *parts) {
    std::string_view rest(name);
    const std::string &fixed = pattern.fixed_directory;
    if (!fixed.empty()) {
        if (rest.substr(0, fixed.size()) != fixed)
            return false;
        rest.remove_prefix(fixed.size());
        if (fixed.back() != '/') {
            if (rest.empty() || rest.front() != '/')
                return false;
            rest.remove_prefix(1);
        }
    }
    *parts = components_of(rest);
    return true;
}

} // namespace

Pattern_match match_name(const Glob_pattern &pattern, const std::string &name) {
    std::vector<std::string> parts;
    if (!components_below_fixed(pattern, name, &parts))
        return Pattern_match::none;
    const std::vector<std::string> &wild = pattern.wild_components;
    if (parts.empty() || parts.size() > wild.size())
        return Pattern_match::none;
    for (std::size_t i = 0; i < parts.size(); i++)
        if (!component_matches(wild[i], parts[i].c_str()))
            return Pattern_match::none;
    return parts.size() == wild.size() ? Pattern_match::whole : Pattern_match::directory_level;
}

Glob_pattern pattern_below(const Glob_pattern &pattern, const std::string &directory) {
    std::vector<std::string> parts;
    (void)components_below_fixed(pattern, directory, &parts);
    const std::size_t level = std::min(parts.size(), pattern.wild_components.size() - 1);
    Glob_pattern below{pattern.text, directory, {}};
    below.wild_components.assign(pattern.wild_components.begin() +
                                     static_cast<std::ptrdiff_t>(level),
                                 pattern.wild_components.end());
    return below;
}
