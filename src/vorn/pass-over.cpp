// Moving a pipe's pages between pipes costs a fraction of copying them into the program, and a
// reader that copies spends most of its time waiting on the pipe's lock while the writer fills
// it; so the bulk of a long pipe is moved and dropped, and only a sample of it is read.
#include "src/vorn/pass-over.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "lib/count-newlines.hpp"
#include "lib/wait-ready.hpp"
#include "lib/xmalloc.hpp"

namespace {

// For lines: once this much is held, the next stretch is a sample, whose newlines are counted.
// A sample that holds more than the count lets every older stretch go, so at most a sample's
// size in every SAMPLE_AFTER bytes is copied.
constexpr std::size_t SAMPLE_AFTER = 4 * PASS_OVER_STRETCH;

// A sample holds this many bytes for each line of the count, at least SAMPLE_MIN and at most a
// stretch: enough for lines of that length on average, and little to copy for a small count.
constexpr std::size_t SAMPLE_BYTES_PER_LINE = 512;
constexpr std::size_t SAMPLE_MIN = std::size_t{64} * 1024;

// A stretch whose pipe runs out of slots before it holds this much shows a writer of small
// pieces (each takes a slot of its own): then moving them costs more than reading them.
constexpr std::size_t STRETCH_MIN = PASS_OVER_STRETCH / 4;

// The block in which a sample is read and counted.
constexpr std::size_t COUNT_BLOCK = std::size_t{64} * 1024;

enum class Move { moved, end, full, failed };

// Moves up to count bytes of fd into p, waiting while fd has nothing, and adds them to
// *read_pos. full: p has no free slot.
Move move_in(int fd, Splice_pipe *p, std::size_t count, std::uintmax_t *read_pos) {
    for (;;) {
        const ssize_t n =
            splice(fd, nullptr, p->write_end, nullptr, count, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
            p->held += static_cast<std::size_t>(n);
            *read_pos += static_cast<std::uintmax_t>(n);
            return Move::moved;
        }
        if (n == 0)
            return Move::end;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return Move::failed;
        // Either pipe may be the one that is not ready. The program's own is asked without
        // waiting: a splice into a full pipe would wait for a reader, and this is the only one.
        pollfd own = {p->write_end, POLLOUT, 0};
        const int ready = poll(&own, 1, 0);
        if (ready < 0 && errno != EINTR)
            return Move::failed;
        if (ready == 0)
            return Move::full;
        if (!wait_until_ready(fd, POLLIN))
            return Move::failed;
    }
}

// Fills p with up to target bytes of fd, then closes its write end. Returns how the last move
// ended: moved when p holds target bytes.
Move fill_stretch(int fd, Splice_pipe *p, std::size_t target, std::uintmax_t *read_pos) {
    Move m = Move::moved;
    while (p->held < target && (m = move_in(fd, p, target - p->held, read_pos)) == Move::moved) {
    }
    static_cast<void>(close(p->write_end));
    p->write_end = -1;
    return m;
}

// The newlines of the data p holds, counted in a copy that scratch (empty, and as large as p)
// takes and that is read into buffer; p keeps its data. -1 where a call fails.
long long count_held_newlines(const Splice_pipe &p, Splice_pipe *scratch, char *buffer) {
    ssize_t copied;
    do
        copied = tee(p.read_end, scratch->write_end, p.held, 0);
    while (copied < 0 && errno == EINTR);
    if (copied < 0)
        return -1;
    scratch->held = static_cast<std::size_t>(copied);
    long long count = 0;
    while (scratch->held > 0) {
        const ssize_t n = drain_splice_pipe(scratch, buffer, COUNT_BLOCK);
        if (n <= 0)
            return -1;
        count += static_cast<long long>(count_newlines(buffer, static_cast<std::size_t>(n)));
    }
    return count;
}

void drop_first(std::vector<Splice_pipe> *pieces, std::size_t *held) {
    *held -= pieces->front().held;
    close_splice_pipe(&pieces->front());
    pieces->erase(pieces->begin());
}

} // namespace

Pipe_tail::~Pipe_tail() {
    for (Splice_pipe &p : pieces)
        close_splice_pipe(&p);
}

void pass_over_pipe(int fd, Count_unit unit, std::uintmax_t n, std::uintmax_t *read_pos,
                    Pipe_tail *tail) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    // Bytes, and lines with a count of 0, need only the sizes: the stretches after the oldest
    // holding n bytes let it go.
    const bool by_size = unit == Count_unit::bytes || n == 0;
    if (by_size ? n > PASS_OVER_HOLD_MAX - PASS_OVER_STRETCH : n >= PASS_OVER_STRETCH)
        return;
    const std::size_t sample_size = static_cast<std::size_t>(
        std::clamp<std::uintmax_t>(n * SAMPLE_BYTES_PER_LINE, SAMPLE_MIN, PASS_OVER_STRETCH));

    std::vector<Splice_pipe> &pieces = tail->pieces;
    std::size_t held = 0;
    Splice_pipe scratch;
    char *count_buffer = nullptr;
    struct Release {
        Splice_pipe *scratch;
        char **buffer;
        ~Release() {
            close_splice_pipe(scratch);
            std::free(*buffer);
        }
    } release{&scratch, &count_buffer};

    while (held + PASS_OVER_STRETCH <= PASS_OVER_HOLD_MAX) {
        Splice_pipe p;
        if (!open_splice_pipe(&p, PASS_OVER_STRETCH))
            return;
        pieces.push_back(p);
        Splice_pipe &last = pieces.back();
        const bool sampling = !by_size && held >= SAMPLE_AFTER;
        const Move m =
            fill_stretch(fd, &last, sampling ? sample_size : PASS_OVER_STRETCH, read_pos);
        held += last.held;
        if (by_size)
            while (pieces.size() > 1 && held - pieces.front().held >= n)
                drop_first(&pieces, &held);
        if (m == Move::end) {
            tail->at_end = true;
            return;
        }
        if (m == Move::failed || (m == Move::full && last.held < STRETCH_MIN))
            return;

        if (sampling) {
            if (scratch.read_end < 0 && !open_splice_pipe(&scratch, PASS_OVER_STRETCH))
                return;
            if (count_buffer == nullptr)
                count_buffer = xcharalloc(COUNT_BLOCK);
            const long long newlines = count_held_newlines(last, &scratch, count_buffer);
            // A sample too short for the count shows lines too long for this to pay.
            if (newlines < 0 || static_cast<std::uintmax_t>(newlines) <= n)
                return;
            while (pieces.size() > 1)
                drop_first(&pieces, &held);
        }
    }
}
