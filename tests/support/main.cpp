// The main of the test binaries: GoogleTest's, with standard output line-buffered, so that the
// log holds whatever a test printed even when a time limit ends it, and with a guard over the
// processes the runner starts: a fatal failure continues them, so that a check that fails while
// one is stopped leaves none so. Where the build gives the tests' time limit, a test that has
// used most of it is named and its processes are killed, so that its waits end and its failures
// are printed before the limit ends the test process and the log says only that it ran.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/process.hpp"

namespace {

class Process_guard : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult &result) override {
        if (result.fatally_failed())
            vt::continue_processes();
    }
};

#ifdef VORN_TEST_TIME_LIMIT
class Time_limit : public ::testing::EmptyTestEventListener {
  public:
    explicit Time_limit(std::chrono::seconds limit) : limit_(limit), warning_(limit - limit / 8) {}

  private:
    using Clock = std::chrono::steady_clock;

    void OnTestProgramStart(const ::testing::UnitTest &) override {
        watcher_ = std::thread([this] { watch(); });
    }
    void OnTestStart(const ::testing::TestInfo &info) override {
        const std::lock_guard<std::mutex> hold(lock_);
        test_ = std::string(info.test_suite_name()) + "." + info.name();
        due_ = Clock::now() + warning_;
        woken_.notify_one();
    }
    void OnTestEnd(const ::testing::TestInfo &) override {
        const std::lock_guard<std::mutex> hold(lock_);
        test_.clear();
    }
    void OnTestProgramEnd(const ::testing::UnitTest &) override {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        woken_.notify_one();
        watcher_.join();
    }

    void watch() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!done_) {
            if (test_.empty()) {
                woken_.wait(hold);
            } else if (Clock::now() < due_) {
                woken_.wait_until(hold, due_);
            } else {
                std::printf("[ TIME UP  ] %s has run %lld of its %lld s: killing what it started\n",
                            test_.c_str(), static_cast<long long>(warning_.count()),
                            static_cast<long long>(limit_.count()));
                std::fputs(vt::kill_processes().c_str(), stdout);
                std::fflush(stdout);
                test_.clear();
            }
        }
    }

    const std::chrono::seconds limit_;
    const std::chrono::seconds warning_;
    std::mutex lock_;
    std::condition_variable woken_;
    std::string test_; // the test running, until the warning for it
    Clock::time_point due_;
    bool done_ = false;
    std::thread watcher_;
};
#endif

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::TestEventListeners &listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new Process_guard);
#ifdef VORN_TEST_TIME_LIMIT
    listeners.Append(new Time_limit(std::chrono::seconds(VORN_TEST_TIME_LIMIT)));
#endif
    return RUN_ALL_TESTS();
}
