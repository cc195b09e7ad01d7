// Small helpers shared by the black-box tests: runs in a temporary directory, so that messages
// show short names, and generated file contents.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace vt {

inline Run_options in_dir(const Temp_dir &dir, std::vector<std::string> args) {
    Run_options o;
    o.args = std::move(args);
    o.cwd = dir.path();
    return o;
}

// "line FIRST\n" to "line LAST\n".
inline std::string numbered_lines(int first, int last) {
    std::string s;
    for (int i = first; i <= last; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

// The last n bytes of s (all of it when it is shorter).
inline std::string last_bytes(const std::string &s, std::size_t n) {
    return n >= s.size() ? s : s.substr(s.size() - n);
}

} // namespace vt
