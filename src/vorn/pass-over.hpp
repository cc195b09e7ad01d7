// Passing over the bulk of a long pipe without copying it into the program. Its pages move into
// pipes of the program's own a stretch at a time, and the older stretches are closed unread as
// soon as later data is known to hold what the count needs: for bytes, from the sizes alone;
// for lines, from a sample of the newest data whose newlines are counted. What is left at the
// end, at most a few stretches, is read by the stream as usual, so the output is what reading
// every byte gives. Where the input is no pipe, the count is too large for this, or the system
// refuses any step, it stops and leaves the rest of the input to the reads. What it buys: the last
// lines of a 1 GiB pipe take 0.46 of the processor time of cat reading it (bench/compare).
#pragma once

#include <cstdint>
#include <vector>

#include "lib/splice-pipe.hpp"

// What a stream reads before a pipe is passed over: a short input is read as it always was.
constexpr std::uintmax_t PASS_OVER_AFTER = std::uintmax_t{1024} * 1024;

// The most a stretch holds, and the capacity of each of the program's pipes: the largest an
// unprivileged process may ask for by default.
constexpr std::size_t PASS_OVER_STRETCH = std::size_t{1024} * 1024;

// The most that is held without a place to drop older data: a count that needs more than this
// is left to the reads. The pipes count against the user's allowance of pipe memory; twice as
// much saved a twentieth of the processor time.
constexpr std::size_t PASS_OVER_HOLD_MAX = 4 * PASS_OVER_STRETCH;

// The limits above, which the tests set smaller to run the pass-over on small inputs. Requires
// stretch a power of two of at least 16 pages, and hold_max a multiple of it of at least 4.
struct Pass_over_limits {
    std::uintmax_t after = PASS_OVER_AFTER;
    std::size_t stretch = PASS_OVER_STRETCH;
    std::size_t hold_max = PASS_OVER_HOLD_MAX;
};

enum class Count_unit { lines, bytes };

// What pass_over_pipe leaves: the input's latest data, oldest first, in stretches whose write
// ends are closed, so that each reads to an end; the bytes taken from the input, dropped or
// held; and whether the input's end was reached. Owns the pipes.
struct Pipe_remains {
    Pipe_remains() = default;
    Pipe_remains(const Pipe_remains &) = delete;
    Pipe_remains &operator=(const Pipe_remains &) = delete;
    Pipe_remains(Pipe_remains &&) = delete;
    Pipe_remains &operator=(Pipe_remains &&) = delete;
    ~Pipe_remains();

    std::vector<Splice_pipe> stretches;
    std::uintmax_t moved = 0;
    bool at_end = false;
};

// Moves fd's data into remains until fd's end, keeping at least what the last n units need.
// It stops early, with remains->at_end false, where fd is no pipe, n is beyond what it handles,
// the writer's writes are too small to be worth moving, more than limits.hold_max bytes or more
// than limits.hold_max / limits.stretch stretches would be held, or a call fails or is refused
// SPLICE_REFUSALS_MAX times in a row (the reads that follow then meet a lasting failure
// themselves).
void pass_over_pipe(int fd, Count_unit unit, std::uintmax_t n, Pipe_remains *remains,
                    const Pass_over_limits &limits = {});
