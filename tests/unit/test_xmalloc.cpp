// Checked allocation: exhaustion and overflow end the run with "memory exhausted", status 1.
#include "lib/xmalloc.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/progname.hpp"
#include "tests/support/child.hpp"
#include "tests/support/env.hpp"

namespace {

vt::Child_result run_allocation(const std::function<void()> &body) {
    return vt::run_in_child([&body] {
        std::setlocale(LC_ALL, "C");
        set_program_name("vorn");
        std::atexit(vt::mark_exit_handler);
        body();
        std::fputs("returned\n", stderr);
    });
}

TEST(Xnmalloc, OverflowingProductIsExhaustion) {
    // Each product wraps to a size that malloc would grant, so a missing check would return.
    struct Case {
        std::size_t n;
        std::size_t s;
    };
    const Case cases[] = {
        {(SIZE_MAX >> 1) + 1, 2}, // wraps to 0
        {SIZE_MAX / 16 + 2, 16},  // wraps to 16
        {SIZE_MAX, SIZE_MAX},     // wraps to 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " * " << c.s);
        const vt::Child_result r = run_allocation([&c] { std::free(xnmalloc(c.n, c.s)); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorn: memory exhausted\nexit handler ran\n");
    }
}

TEST(Xnmalloc, ExactProductIsAllocated) {
    // A block sized by either factor alone, or by their sum, would be too small.
    auto *p = static_cast<unsigned char *>(xnmalloc(1000, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_GE(malloc_usable_size(p), 8000u);
    // The sanitizer build checks that every byte of the block may be written.
    std::memset(p, 0xab, 8000);
    std::free(p);
}

TEST(Xmalloc, RefusedRequestIsExhaustion) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer ends the process itself on an impossible request unless told to return
    // null (with a warning of its own first); a newly started copy of this binary reads that
    // setting from the environment.
    const char *old = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(old != nullptr ? old : "") + ":allocator_may_return_null=1";
    const vt::Scoped_env asan_options("ASAN_OPTIONS", options.c_str());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    struct Case {
        const char *what;
        void (*body)(std::size_t);
    };
    const Case cases[] = {
        {"xmalloc", [](std::size_t n) { std::free(xmalloc(n)); }},
        {"xcharalloc", [](std::size_t n) { std::free(xcharalloc(n)); }},
        {"xrealloc", [](std::size_t n) { std::free(xrealloc(xmalloc(16), n)); }},
        {"xrealloc of null", [](std::size_t n) { std::free(xrealloc(nullptr, n)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                std::setlocale(LC_ALL, "C");
                set_program_name("vorn");
                std::atexit(vt::mark_exit_handler);
                c.body(SIZE_MAX / 2);
                std::fputs("returned\n", stderr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "(^|\n)vorn: memory exhausted\nexit handler ran\n$");
    }
}

TEST(Xrealloc, ZeroSizeFreesAndReturnsNull) {
    // Under LeakSanitizer a block that was not freed fails the run.
    void *p = xmalloc(64);
    EXPECT_EQ(xrealloc(p, 0), nullptr);
}

TEST(Xrealloc, GrowingKeepsTheContents) {
    char *p = static_cast<char *>(xrealloc(nullptr, 4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 4);
    p = static_cast<char *>(xrealloc(p, 100000));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    std::free(p);
}

TEST(Xalloc_die, ReportsAndExitsThroughTheExitHandlers) {
    const vt::Child_result r = run_allocation([] { xalloc_die(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorn: memory exhausted\nexit handler ran\n");
}

} // namespace
