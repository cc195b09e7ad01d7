// Small pieces of descriptor handling that the test support and the tests share: the text of
// the current error number, a write that goes on until everything is written, and a
// descriptor that is closed when its owner goes out of scope.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

namespace vt {

// "what: " and the system's text for errno, or only that text when what is empty.
std::string errno_text(std::string_view what = {});

// Writes all of data, repeating after interruptions and short writes; false when a write fails.
bool write_all(int fd, std::string_view data);

// A descriptor that is closed when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int d) : fd(d) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int get() const { return fd; }
};

} // namespace vt
