// Pieces of the help text shared by the utility.
#pragma once

#include "lib/gettext.hpp"

// "Try '%s --help' for more information." on standard error.
void emit_try_help();
// The note on mandatory arguments, on standard output.
void emit_mandatory_arg_note();
// The closing lines of the help text: online help, translation bugs, full documentation.
void emit_ancillary_info();
