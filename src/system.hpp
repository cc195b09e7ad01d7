// Pieces of the help text shared by the utility, and the failure hook of keyword matching.
#pragma once

#include "lib/argmatch.hpp"
#include "lib/gettext.hpp"

// "Try '%s --help' for more information." on standard error.
void emit_try_help();
// The note on mandatory arguments, on standard output.
void emit_mandatory_arg_note();
// The closing lines of the help text: online help, translation bugs, full documentation.
void emit_ancillary_info();

// The failure hook of keyword matching: usage(EXIT_FAILURE).
[[noreturn]] void __argmatch_die();
extern argmatch_exit_fn argmatch_die;
