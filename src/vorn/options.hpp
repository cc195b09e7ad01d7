// The command line: the historical one-argument forms and the ordinary options. They act on the
// run only through the writable run settings and the driver's variables passed by address; every
// bad argument ends the process with status 1 before any file is opened.
#pragma once

#include <cstdint>

#include "src/vorn/settings.hpp"

// Whether argv[1] is a historical form such as "-20", "+5" or "-3cf" that the conformance level
// allows; then *n_units, from_start, count_lines and forever are set and the driver drops
// argv[1]. False changes nothing. An overflowing count ends the run.
[[nodiscard]] bool parse_obsolete_option(int argc, char *const *argv, std::uintmax_t *n_units);

// Every option, in command-line order, with its checks and warnings. On return optind indexes
// the first operand. --help and --version end the process here with status 0.
void parse_options(int argc, char **argv, std::uintmax_t *n_units, Header_mode *header_mode,
                   double *sleep_interval);
