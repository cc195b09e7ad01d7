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
constexpr std::size_t SAMPLE_AFTER = 2 * PASS_OVER_STRETCH;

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
// *read_pos. full: p has no free slot. failed also after SPLICE_REFUSALS_MAX refusals in a row:
// a real pipe that poll finds ready gives data or its end at the next try.
Move move_in(int fd, Splice_pipe *p, std::size_t count, std::uintmax_t *read_pos) {
    for (int refusals = 0; refusals < SPLICE_REFUSALS_MAX; refusals++) {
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
    return Move::failed;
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

// Counts the newlines of samples in a copy of each that a pipe of its own takes, so that the
// sample keeps its data; the copy is read a block at a time.
class Sampler {
  public:
    Sampler() = default;
    Sampler(const Sampler &) = delete;
    Sampler &operator=(const Sampler &) = delete;
    Sampler(Sampler &&) = delete;
    Sampler &operator=(Sampler &&) = delete;
    ~Sampler() {
        close_splice_pipe(&scratch_);
        std::free(buffer_);
    }

    // Whether p's data holds more than n newlines; false also where a call fails. A copy cut
    // short is counted as far as it goes: a part that holds more says so for the whole.
    bool holds_more_than(const Splice_pipe &p, std::uintmax_t n) {
        if (scratch_.read_end < 0 && !open_splice_pipe(&scratch_, PASS_OVER_STRETCH))
            return false;
        if (buffer_ == nullptr)
            buffer_ = xcharalloc(COUNT_BLOCK);
        // The scratch pipe is as large as p and empty, but a copy into it must not wait should
        // it lack room: only this process reads it.
        ssize_t copied;
        int refusals = 0;
        do
            copied = tee(p.read_end, scratch_.write_end, p.held, SPLICE_F_NONBLOCK);
        while (copied < 0 && errno == EINTR && ++refusals < SPLICE_REFUSALS_MAX);
        if (copied < 0)
            return false;
        scratch_.held = static_cast<std::size_t>(copied);
        std::uintmax_t count = 0;
        while (scratch_.held > 0) {
            const ssize_t got = drain_splice_pipe(&scratch_, buffer_, COUNT_BLOCK);
            if (got <= 0) {
                // What it still holds must not be counted with the next sample.
                close_splice_pipe(&scratch_);
                return false;
            }
            count += count_newlines(buffer_, static_cast<std::size_t>(got));
        }
        return count > n;
    }

  private:
    Splice_pipe scratch_;
    char *buffer_ = nullptr;
};

void drop_first(std::vector<Splice_pipe> *pieces, std::size_t *held) {
    *held -= pieces->front().held;
    close_splice_pipe(&pieces->front());
    pieces->erase(pieces->begin());
}

// Drops the oldest pieces while the later ones hold at least n bytes.
void drop_beyond_bytes(std::vector<Splice_pipe> *pieces, std::size_t *held, std::uintmax_t n) {
    while (pieces->size() > 1 && *held - pieces->front().held >= n)
        drop_first(pieces, held);
}

// Whether passing over can serve the count: for lines, a sample must be able to hold more than
// n newlines; for bytes, the pieces after the oldest must hold n without more than
// PASS_OVER_HOLD_MAX held.
bool within_reach(bool by_size, std::uintmax_t n) {
    return by_size ? n <= PASS_OVER_HOLD_MAX - PASS_OVER_STRETCH : n < PASS_OVER_STRETCH;
}

} // namespace

Pipe_remains::~Pipe_remains() {
    for (Splice_pipe &p : pieces)
        close_splice_pipe(&p);
}

void pass_over_pipe(int fd, Count_unit unit, std::uintmax_t n, std::uintmax_t *read_pos,
                    Pipe_remains *remains) {
    // Bytes, and lines with a count of 0, need only the sizes.
    const bool by_size = unit == Count_unit::bytes || n == 0;
    struct stat st;
    if (!within_reach(by_size, n) || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    const std::size_t sample_size = static_cast<std::size_t>(
        std::clamp<std::uintmax_t>(n * SAMPLE_BYTES_PER_LINE, SAMPLE_MIN, PASS_OVER_STRETCH));

    std::vector<Splice_pipe> &pieces = remains->pieces;
    std::size_t held = 0;
    Sampler sampler;
    // Stretches that a writer of smaller pieces leaves short must not take more pipes either.
    while (pieces.size() < PASS_OVER_HOLD_MAX / PASS_OVER_STRETCH &&
           held + PASS_OVER_STRETCH <= PASS_OVER_HOLD_MAX) {
        Splice_pipe p;
        if (!open_splice_pipe(&p, PASS_OVER_STRETCH))
            return;
        pieces.push_back(p);
        const bool sampling = !by_size && held >= SAMPLE_AFTER;
        const Move m =
            fill_stretch(fd, &pieces.back(), sampling ? sample_size : PASS_OVER_STRETCH, read_pos);
        held += pieces.back().held;
        if (by_size)
            drop_beyond_bytes(&pieces, &held, n);
        if (m == Move::end) {
            remains->at_end = true;
            return;
        }
        const bool filled =
            m == Move::moved || (m == Move::full && pieces.back().held >= STRETCH_MIN);
        // A sample too short for the count shows lines too long for this to pay.
        if (!filled || (sampling && !sampler.holds_more_than(pieces.back(), n)))
            return;
        if (sampling)
            while (pieces.size() > 1)
                drop_first(&pieces, &held);
    }
}
