// Expected outputs, computed by the tests from the contents they gave the program: generated
// lines, the last or the from-K-on part of a text by lines and by bytes, and texts with
// placeholders filled in.
#pragma once

#include <cstddef>
#include <string>

namespace vt {

// How an injected EIO ends a diagnostic: ": " and the error's text, in the C locale.
inline const std::string eio = ": Input/output error\n";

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

// Everything from the k-th byte on, counting from 1; +0 and +1 both mean all of it.
inline std::string from_byte(const std::string &s, std::size_t k) {
    const std::size_t skip = k == 0 ? 0 : k - 1;
    return skip >= s.size() ? std::string() : s.substr(skip);
}

// The last n lines of s; a final line without a newline counts as a line.
inline std::string last_lines(const std::string &s, std::size_t n) {
    if (n == 0)
        return {};
    std::size_t begin = s.size();
    // A final newline ends the last line; it does not begin another one.
    std::size_t search_end = !s.empty() && s.back() == '\n' ? s.size() - 1 : s.size();
    for (std::size_t found = 0; found < n; found++) {
        const std::size_t nl = search_end == 0 ? std::string::npos : s.rfind('\n', search_end - 1);
        if (nl == std::string::npos)
            return s;
        begin = nl + 1;
        search_end = nl;
    }
    return s.substr(begin);
}

// Everything from the k-th line on, counting from 1; +0 and +1 both mean all of it.
inline std::string from_line(const std::string &s, std::size_t k) {
    std::size_t at = 0;
    for (std::size_t skipped = 1; skipped < k; skipped++) {
        const std::size_t nl = s.find('\n', at);
        if (nl == std::string::npos)
            return {};
        at = nl + 1;
    }
    return s.substr(at);
}

// s with every from replaced by to, left to right; what to brings in is not searched again.
inline std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

} // namespace vt
