// Moving a pipe's pages between pipes costs a fraction of copying them into the program, and a
// reader that copies spends most of its time waiting on the pipe's lock while the writer fills
// it; so the bulk of a long pipe is moved and dropped, and only a sample of it is read.
#include "src/vorn/pass-over.hpp"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "lib/count-newlines.hpp"
#include "lib/wait-ready.hpp"
#include "lib/xmalloc.hpp"

namespace {

// For lines: once this many stretches are held, the next stretch is a sample, whose newlines are
// counted. A sample that holds more than the count lets every older stretch go, so at most a
// sample's size in every SAMPLE_AFTER_STRETCHES stretches is copied.
constexpr std::size_t SAMPLE_AFTER_STRETCHES = 2;

// A sample holds this many bytes for each line of the count, at least a stretch divided by
// SAMPLE_MIN_DIVISOR (64 KiB of 1 MiB) and at most a stretch: enough for lines of that length on
// average, and little to copy for a small count.
constexpr std::size_t SAMPLE_BYTES_PER_LINE = 512;
constexpr std::size_t SAMPLE_MIN_DIVISOR = 16;

// A stretch whose pipe runs out of slots before it holds a stretch divided by this shows a writer
// of small writes (each takes a slot of its own): then moving them costs more than reading them.
constexpr std::size_t STRETCH_MIN_DIVISOR = 4;

// The block in which a sample is read and counted.
constexpr std::size_t COUNT_BLOCK = std::size_t{64} * 1024;

enum class Move { moved, end, full, failed };

// Moves up to count bytes of fd into p, waiting while fd has nothing, and adds them to *moved.
// full: p has no free slot. failed also after SPLICE_REFUSALS_MAX refusals in a row: a real pipe
// that poll finds ready gives data or its end at the next try.
Move move_in(int fd, Splice_pipe *p, std::size_t count, std::uintmax_t *moved) {
    for (int refusals = 0; refusals < SPLICE_REFUSALS_MAX; refusals++) {
        const ssize_t n = splice_in(p, fd, count);
        if (n > 0) {
            *moved += static_cast<std::uintmax_t>(n);
            return Move::moved;
        }
        if (n == 0)
            return Move::end;
        // splice_in repeats interruptions itself, as many times as this loop repeats refusals.
        if (errno != EAGAIN)
            return Move::failed;
        // Either pipe may be the one that is not ready; the program's own is asked first, since
        // a wait for it would wait for a reader, and this is the only one.
        const int room = splice_pipe_has_room(*p);
        if (room < 0 && errno != EINTR)
            return Move::failed;
        if (room == 0)
            return Move::full;
        if (!wait_until_ready(fd, POLLIN))
            return Move::failed;
    }
    return Move::failed;
}

// Fills p with up to target bytes of fd, then closes its write end. Returns how the last move
// ended: moved when p holds target bytes.
Move fill_stretch(int fd, Splice_pipe *p, std::size_t target, std::uintmax_t *moved) {
    Move m = Move::moved;
    while (p->held < target && (m = move_in(fd, p, target - p->held, moved)) == Move::moved) {
    }
    close_write_end(p);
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
    bool holds_more_than(const Splice_pipe &p, std::uintmax_t n, std::size_t stretch) {
        if (scratch_.read_end < 0 && !open_splice_pipe(&scratch_, stretch))
            return false;
        if (buffer_ == nullptr)
            buffer_ = xcharalloc(COUNT_BLOCK);
        // The scratch pipe is as large as p and empty; the copy, which never waits for room,
        // may yet be cut short.
        if (tee_splice_pipe(p, &scratch_) < 0)
            return false;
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

void drop_first(std::vector<Splice_pipe> *stretches, std::size_t *held) {
    *held -= stretches->front().held;
    close_splice_pipe(&stretches->front());
    stretches->erase(stretches->begin());
}

// Drops the oldest stretches while the later ones hold at least n bytes.
void drop_beyond_bytes(std::vector<Splice_pipe> *stretches, std::size_t *held, std::uintmax_t n) {
    while (stretches->size() > 1 && *held - stretches->front().held >= n)
        drop_first(stretches, held);
}

// Whether passing over can serve the count: for lines, a sample must be able to hold more than
// n newlines; for bytes, the stretches after the oldest must hold n without more than
// limits.hold_max held.
bool within_reach(bool by_size, std::uintmax_t n, const Pass_over_limits &limits) {
    return by_size ? n <= limits.hold_max - limits.stretch : n < limits.stretch;
}

} // namespace

Pipe_remains::~Pipe_remains() {
    for (Splice_pipe &p : stretches)
        close_splice_pipe(&p);
}

void pass_over_pipe(int fd, Count_unit unit, std::uintmax_t n, Pipe_remains *remains,
                    const Pass_over_limits &limits) {
    // Bytes, and lines with a count of 0, need only the sizes.
    const bool by_size = unit == Count_unit::bytes || n == 0;
    struct stat st;
    if (!within_reach(by_size, n, limits) || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    const std::size_t stretch = limits.stretch;
    const std::size_t sample_size = static_cast<std::size_t>(std::clamp<std::uintmax_t>(
        n * SAMPLE_BYTES_PER_LINE, stretch / SAMPLE_MIN_DIVISOR, stretch));

    std::vector<Splice_pipe> &stretches = remains->stretches;
    std::size_t held = 0;
    Sampler sampler;
    // Stretches that a writer of smaller writes leaves short must not take more pipes either.
    while (stretches.size() < limits.hold_max / stretch && held + stretch <= limits.hold_max) {
        Splice_pipe p;
        if (!open_splice_pipe(&p, stretch))
            return;
        stretches.push_back(p);
        const bool sampling = !by_size && held >= SAMPLE_AFTER_STRETCHES * stretch;
        const Move m =
            fill_stretch(fd, &stretches.back(), sampling ? sample_size : stretch, &remains->moved);
        held += stretches.back().held;
        if (by_size)
            drop_beyond_bytes(&stretches, &held, n);
        if (m == Move::end) {
            remains->at_end = true;
            return;
        }
        const bool filled =
            m == Move::moved ||
            (m == Move::full && stretches.back().held >= stretch / STRETCH_MIN_DIVISOR);
        // A sample too short for the count shows lines too long for this to pay.
        if (!filled || (sampling && !sampler.holds_more_than(stretches.back(), n, stretch)))
            return;
        if (sampling)
            while (stretches.size() > 1)
                drop_first(&stretches, &held);
    }
}
