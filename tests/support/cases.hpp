// Black-box cases: one row per run of the binary, with what it must write and how it must end,
// and one runner that runs each row under its own trace and compares everything exactly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

namespace vt {

// Every member has a default, so that a row names only what it needs, by position or by name.
struct Cli_case {
    std::string what = {}; // shown when the row fails; empty: the command line is shown
    std::vector<std::string> args = {};
    std::vector<std::string> env = {}; // applied after the base's, as in Run_options::env
    std::optional<Stdin> in = {};      // empty: the base's
    std::string out = {};              // what reaches standard output, wherever it goes
    std::string err = {};
    int status = 0; // -1 when a signal ends the run
    // Rarer needs.
    std::string faults = {};       // fault-injection rules, added to the base's
    std::optional<Stdout> to = {}; // empty: the base's; for a file, out is compared with it
    int signal = 0;                // the signal that must end the run
    bool ignore_sigpipe = false;
    bool err_to_out = false; // standard error shares standard output; err is then ""
};

// The options for vorn with these arguments, running in dir, so that messages show short names.
Run_options in_dir(const Temp_dir &dir, std::vector<std::string> args = {});

// The options of one row: the base with the row's arguments, environment, input and output.
Run_options options_for(const Cli_case &c, const Run_options &base);

// "ENV=... vorn [arg] [arg]": a command line as a trace shows it.
std::string describe(const Run_options &o);

// Runs one row and checks that it did not time out, ended by the signal and with the status
// given, and wrote exactly out and err. Returns what the run did, for further checks.
Result check_case(const Cli_case &c, const Run_options &base = {});

// check_case for each row, each under its own SCOPED_TRACE.
void check_cases(const std::vector<Cli_case> &cases, const Run_options &base = {});

// Exact comparison of bytes that may be large: on a mismatch it reports both sizes and the
// first byte that differs, with some context, instead of printing megabytes.
void expect_same_bytes(const std::string &actual, const std::string &expected);

} // namespace vt
