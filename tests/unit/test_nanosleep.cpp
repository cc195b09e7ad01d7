// Sleeping: the pieces rpl_nanosleep hands to the system, the time left after a failed piece,
// and xnanosleep's restart of the whole interval after an interruption.
#include "lib/nanosleep.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "lib/xnanosleep.hpp"

namespace {

constexpr time_t PIECE = 2073600;

struct Piece {
    time_t tv_sec;
    long tv_nsec;
    bool operator==(const Piece &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Piece &p) {
    return os << "{" << p.tv_sec << ", " << p.tv_nsec << "}";
}

// What the recorder does on one call: succeed, or fail with an errno and, when a remaining
// delay is asked for, report {left_sec, left_nsec} as the system would.
struct Outcome {
    int errnum; // 0 with fail false: success
    bool fail;
    time_t left_sec;
    long left_nsec;
};

std::vector<Piece> calls;
std::vector<Outcome> script; // calls past its end succeed

// A sleep that never ends would loop here for good; it is cut off with an errno of its own.
constexpr std::size_t MAX_CALLS = 1000;
constexpr int RUNAWAY = E2BIG;

int recorder(const timespec *req, timespec *rem) {
    std::size_t i = calls.size();
    if (i >= MAX_CALLS) {
        errno = RUNAWAY;
        return -1;
    }
    calls.push_back({req->tv_sec, req->tv_nsec});
    if (i >= script.size() || !script[i].fail)
        return 0;
    if (rem != nullptr)
        *rem = timespec{script[i].left_sec, script[i].left_nsec};
    errno = script[i].errnum;
    return -1;
}

class Nanosleep : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = rpl_nanosleep_system;
        rpl_nanosleep_system = recorder;
        calls.clear();
        script.clear();
    }
    void TearDown() override { rpl_nanosleep_system = saved_; }

  private:
    nanosleep_fn saved_ = nullptr;
};

TEST_F(Nanosleep, BadNanosecondsAreRefusedBeforeSleeping) {
    static const long bad[] = {-1, 1000000000, LONG_MIN, LONG_MAX};
    for (long ns : bad) {
        SCOPED_TRACE(ns);
        timespec req{1, ns};
        timespec rem{-7, -7};
        errno = 0;
        EXPECT_EQ(rpl_nanosleep(&req, &rem), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(rem.tv_sec, -7);
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(Nanosleep, LongRequestsAreSplitIntoPieces) {
    struct Row {
        timespec req;
        std::vector<Piece> pieces;
    };
    const Row rows[] = {
        {{0, 0}, {{0, 0}}},
        {{5, 7}, {{5, 7}}},
        {{0, 999999999}, {{0, 999999999}}},
        {{PIECE, 1}, {{PIECE, 1}}},
        {{PIECE + 1, 3}, {{PIECE, 3}, {1, 0}}},
        {{2 * PIECE, 0}, {{PIECE, 0}, {PIECE, 0}}},
        {{2 * PIECE + 5, 9}, {{PIECE, 9}, {PIECE, 0}, {5, 0}}},
        // Left to the system, which refuses it.
        {{-1, 0}, {{-1, 0}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE((Piece{r.req.tv_sec, r.req.tv_nsec}));
        calls.clear();
        timespec rem{};
        EXPECT_EQ(rpl_nanosleep(&r.req, &rem), 0);
        EXPECT_EQ(calls, r.pieces);
    }
}

TEST_F(Nanosleep, FailedPieceReportsTheTimeNotYetSlept) {
    struct Row {
        std::size_t failing_call; // 0-based
        std::size_t n_calls;
        Piece remaining;
    };
    // 3 pieces of 24 days and 5 s; the failing piece reports 100 s and 200 ns left of itself.
    const timespec req{3 * PIECE + 5, 42};
    const Row rows[] = {
        {0, 1, {100 + 2 * PIECE + 5, 200}},
        {1, 2, {100 + PIECE + 5, 200}},
        {2, 3, {100 + 5, 200}},
        {3, 4, {100, 200}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("failing call " + std::to_string(r.failing_call));
        calls.clear();
        script.assign(r.failing_call + 1, Outcome{0, false, 0, 0});
        script[r.failing_call] = Outcome{EINTR, true, 100, 200};
        timespec rem{};
        errno = 0;
        EXPECT_EQ(rpl_nanosleep(&req, &rem), -1);
        EXPECT_EQ(errno, EINTR);
        EXPECT_EQ(calls.size(), r.n_calls);
        EXPECT_EQ((Piece{rem.tv_sec, rem.tv_nsec}), r.remaining);

        // Without a place for the remaining time the failure is still passed on.
        calls.clear();
        EXPECT_EQ(rpl_nanosleep(&req, nullptr), -1);
        EXPECT_EQ(calls.size(), r.n_calls);
    }
}

TEST_F(Nanosleep, XnanosleepRestartsTheWholeInterval) {
    struct Row {
        const char *what;
        std::vector<Outcome> outcomes;
        int result;
        int errnum; // checked when result is -1
        std::size_t n_calls;
    };
    const Row rows[] = {
        {"uninterrupted", {}, 0, 0, 1},
        {"two signals", {{EINTR, true, 1, 0}, {EINTR, true, 0, 5}}, 0, 0, 3},
        {"failure without errno", {{0, true, 0, 0}}, 0, 0, 2},
        {"real failure", {{EFAULT, true, 0, 0}}, -1, EFAULT, 1},
        {"real failure after a signal", {{EINTR, true, 0, 0}, {ENOMEM, true, 0, 0}}, -1, ENOMEM, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        calls.clear();
        script = r.outcomes;
        errno = 0;
        int result = xnanosleep(1.25);
        EXPECT_EQ(result, r.result);
        if (result == -1) {
            EXPECT_EQ(errno, r.errnum);
        }
        EXPECT_EQ(calls, std::vector<Piece>(r.n_calls, Piece{1, 250000000}));
    }
}

TEST_F(Nanosleep, XnanosleepOfInfinitySleepsInPieces) {
    // The third piece fails for real, which ends what would otherwise be a sleep for good.
    script = {{0, false, 0, 0}, {0, false, 0, 0}, {EINVAL, true, 0, 0}};
    errno = 0;
    EXPECT_EQ(xnanosleep(std::numeric_limits<double>::infinity()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(calls, (std::vector<Piece>{{PIECE, 999999999}, {PIECE, 0}, {PIECE, 0}}));
}

TEST(NanosleepSystem, ShortSleepsAndRefusals) {
    timespec req{0, 1000000};
    EXPECT_EQ(rpl_nanosleep(&req, nullptr), 0);
    EXPECT_EQ(xnanosleep(0), 0);
    EXPECT_EQ(xnanosleep(1e-10), 0);

    timespec negative{-1, 0};
    errno = 0;
    EXPECT_EQ(rpl_nanosleep(&negative, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

timespec signal_time;
volatile std::sig_atomic_t signals_seen;

void on_alarm(int) {
    clock_gettime(CLOCK_MONOTONIC, &signal_time);
    signals_seen = signals_seen + 1;
}

double seconds_between(timespec a, timespec b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) +
           static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

TEST(NanosleepSystem, RealSignalRestartsTheWholeInterval) {
    constexpr double interval = 0.2;

    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the sleep must see EINTR
    struct sigaction old_sa {};
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old_sa), 0);

    signals_seen = 0;
    itimerval timer{};
    timer.it_value.tv_usec = 20000;
    itimerval old_timer{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, &old_timer), 0);

    int result = xnanosleep(interval);
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);

    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_sa, nullptr);

    EXPECT_EQ(result, 0);
    // The signal came during the sleep, which then began again in full: a resumed remainder
    // would have ended less than one interval after the signal.
    ASSERT_EQ(signals_seen, 1);
    EXPECT_GE(seconds_between(signal_time, end), interval);
}

} // namespace
