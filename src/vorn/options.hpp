// The command line: the historical one-argument forms and the ordinary options, read into one
// value that the driver installs as the run's settings. Every bad argument ends the process with
// status 1 before any file is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/vorn/patterns.hpp"
#include "src/vorn/settings.hpp"

// What the command line asks of the run.
struct Command_line {
    Run_settings settings{};
    // The count of lines or bytes; parse_command_line turns a "+K" into K - 1, the units to skip.
    std::uintmax_t n_units = DEFAULT_N_UNITS;
    Header_mode header_mode = Header_mode::multiple_files;
    double sleep_interval = 1.0;
    char **operands = nullptr; // into the argument vector; none: standard input alone
    std::size_t n_operands = 0;
    // --glob: the files they match are taken with the operands, and when following, those that
    // come to match them later.
    std::vector<Glob_pattern> patterns;
};

// A historical one-argument form such as "-20", "+5" or "-3cf".
struct Obsolete_form {
    std::uintmax_t n_units;
    bool from_start;
    bool count_lines;
    bool forever;
};

// The form that argv[1] holds when the conformance level allows it and the command line has its
// shape; the caller then drops argv[1]. An overflowing count ends the run.
[[nodiscard]] std::optional<Obsolete_form> parse_obsolete_option(int argc, char *const *argv);

// The command line that form stands for, before any option.
[[nodiscard]] Command_line command_line_of(const Obsolete_form &form);

// line with every option of argv applied, in command-line order, with their checks and warnings,
// and the operands that follow the options. --help and --version end the process with status 0.
[[nodiscard]] Command_line parse_options(int argc, char **argv, Command_line line);

// The whole command line: an obsolete form, then the options, then a "+K" count as the number
// of units to skip. Requires argv[0], and a fresh scan (optind 0 or 1).
[[nodiscard]] Command_line parse_command_line(int argc, char **argv);
