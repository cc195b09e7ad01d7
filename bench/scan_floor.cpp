// The least work a run of "vorn -n K FILE" can do when the last K lines are the whole file, as a
// reference for bench/compare: the locale and catalogue set-up of every run, one backward pass
// of positioned reads in COPY_BUFSIZE blocks searched with memrchr, then one kernel transfer of
// the whole file to standard output. It checks nothing and counts no lines.
//
//     build/bench/scan_floor FILE > /dev/null
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "config.hpp"
#include "lib/gettext.hpp"
#include "src/vorn/copy.hpp"

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    bindtextdomain(TEXT_DOMAIN, LOCALEDIR);
    textdomain(TEXT_DOMAIN);
    if (argc < 2) {
        std::fputs("usage: scan_floor FILE\n", stderr);
        return 2;
    }
    const int fd = open(argv[argc - 1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[argc - 1]);
        return 1;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    static char buffer[COPY_BUFSIZE];
    // Kept, so that the search is not optimised away.
    volatile std::size_t blocks_with_newlines = 0;
    for (off_t pos = size; pos > 0;) {
        const off_t from =
            pos >= static_cast<off_t>(sizeof buffer) ? pos - static_cast<off_t>(sizeof buffer) : 0;
        const ssize_t n = pread(fd, buffer, static_cast<std::size_t>(pos - from), from);
        if (n <= 0)
            return 1;
        if (memrchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr)
            blocks_with_newlines = blocks_with_newlines + 1;
        pos = from;
    }
    off_t offset = 0;
    while (offset < size)
        if (sendfile(STDOUT_FILENO, fd, &offset, static_cast<std::size_t>(size - offset)) <= 0)
            return 1;
    return 0;
}
