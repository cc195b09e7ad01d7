// The runner of black-box rows.
#include "tests/support/cases.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace vt {

// Merges each row over a shared base, runs it and compares the result through gtest expectations,
// which record a mismatch and carry on. check_cases opens a trace per row and calls check_case,
// which takes its options from options_for and passes the output to expect_same_bytes.
Run_options in_dir(const Temp_dir &dir, std::vector<std::string> args) {
    Run_options o;
    o.args = std::move(args);
    o.cwd = dir.path();
    return o;
}

Run_options options_for(const Cli_case &c, const Run_options &base) {
    Run_options o = base;
    // The row's arguments follow the base's, so base {"-n"} with row {"5"} runs as -n 5.
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    if (c.in)
        o.in = *c.in;
    if (c.to)
        o.out = *c.to;
    // Joined with the rule separator: base "close" and row "read,fd=3" give "close;read,fd=3".
    if (!c.faults.empty())
        o.faults = o.faults.empty() ? c.faults : o.faults + ";" + c.faults;
    // ORed, so a row can switch a flag on but cannot switch off one that the base sets.
    o.ignore_sigpipe = o.ignore_sigpipe || c.ignore_sigpipe;
    o.stderr_to_stdout = o.stderr_to_stdout || c.err_to_out;
    return o;
}

std::string describe(const Run_options &o) {
    std::string s;
    for (const std::string &e : o.env)
        s += e + " ";
    s += o.argv0;
    for (const std::string &a : o.args)
        s += " [" + a + "]";
    if (!o.faults.empty())
        s += " with faults " + o.faults;
    return s;
}

Result check_case(const Cli_case &c, const Run_options &base) {
    const Run_options o = options_for(c, base);
    Result r = run(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.status, c.status);
    expect_same_bytes(o.out.kind == Stdout::file ? read_file(o.out.path) : r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    return r;
}

void check_cases(const std::vector<Cli_case> &cases, const Run_options &base) {
    for (const Cli_case &c : cases) {
        SCOPED_TRACE(c.what.empty() ? describe(options_for(c, base)) : c.what);
        check_case(c, base);
    }
}

void expect_same_bytes(const std::string &actual, const std::string &expected) {
    constexpr std::size_t small = 2000;
    if (actual.size() <= small && expected.size() <= small) {
        EXPECT_EQ(actual, expected);
        return;
    }
    if (actual == expected)
        return;
    // The four-iterator form stops at the shorter end, so when one string is a prefix of the
    // other, at is the shorter length.
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(diff.first - actual.begin());
    // Clamped because the unsigned subtraction would wrap: a difference at 10 shows from 0, one at
    // 100 from 60.
    const std::size_t from = at < 40 ? 0 : at - 40;
    ADD_FAILURE() << "the bytes differ: " << actual.size() << " bytes where " << expected.size()
                  << " were expected, first difference at offset " << at
                  << "\n  actual:   " << ::testing::PrintToString(actual.substr(from, 80))
                  << "\n  expected: " << ::testing::PrintToString(expected.substr(from, 80));
}

} // namespace vt
