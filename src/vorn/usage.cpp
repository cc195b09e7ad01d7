// The help text, or after a usage error the hint line; either way the process ends here.
#include <cstdio>
#include <cstdlib>

#include "lib/gettext.hpp"
#include "lib/progname.hpp"
#include "src/system.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/usage.hpp"

// Splits on status before anything is written: a nonzero value leaves through the hint branch, and
// only EXIT_SUCCESS reaches the help text. That text goes to stdout in one fixed sequence of
// calls, from the synopsis through the options to the notes on K and on following, so the order of
// the calls is the order on screen. Each piece is looked up for translation as a whole string, and
// the default counts are filled in from the settings' constants. Both branches end in std::exit
// with the caller's status, which runs the exit handlers and flushes stdio.
void usage(int status) {
    if (status != EXIT_SUCCESS) {
        emit_try_help();
        // Without this exit a usage error would run on into the full help on stdout.
        std::exit(status);
    }

    // The name is an argument, not part of the format, so a percent sign in it prints as it
    // stands.
    std::printf(_("Usage: %s [OPTION]... [FILE]...\n"), program_name);
    // The cast makes the argument the int that %d reads; a wider type passed through the variable
    // arguments would be undefined behaviour.
    std::printf(_("Print the last %d lines of each FILE to standard output.\n"
                  "With more than one FILE, precede each with a header giving the file name.\n"
                  "With no FILE, or when FILE is -, read standard input.\n"),
                static_cast<int>(DEFAULT_N_UNITS));
    emit_mandatory_arg_note();
    // Pieces without a value to fill in go through fputs, which interprets no percent signs and
    // adds no newline, so each string carries its own.
    std::fputs(_("  -c, --bytes=K            output the last K bytes; or use -c +K to output\n"
                 "                             bytes starting with the Kth of each file\n"),
               stdout);
    std::fputs(_("  -f, --follow[={name|descriptor}]\n"
                 "                           output appended data as the file grows;\n"
                 "                             an absent option argument means 'descriptor'\n"
                 "  -F                       same as --follow=name --retry\n"),
               stdout);
    std::fputs(
        _("      --glob=PATTERN       also take the files whose names match PATTERN;\n"
          "                             when following, also those that match it later,\n"
          "                             from their first byte; may be given more than once\n"),
        stdout);
    std::fputs(_("  -H, --with-filename      start every output line with the name of its file\n"
                 "                             and a colon, instead of headers\n"),
               stdout);
    // The two %d take their values in order, the line count first and the unchanged-stats limit
    // second. A translation that swaps them needs numbered conversions such as %2$d.
    std::printf(_("  -n, --lines=K            output the last K lines, instead of the last %d;\n"
                  "                             or use -n +K to output starting with the Kth\n"
                  "      --max-unchanged-stats=N\n"
                  "                           with --follow=name, reopen a FILE which has not\n"
                  "                             changed size after N (default %d) iterations\n"
                  "                             to see if it has been unlinked or renamed\n"
                  "                             (this is the usual case of rotated log files);\n"
                  "                             with inotify, this option is rarely useful\n"),
                static_cast<int>(DEFAULT_N_UNITS), static_cast<int>(DEFAULT_MAX_N_UNCHANGED_STATS));
    std::fputs(_("      --pid=PID            with -f, terminate after process ID, PID dies\n"
                 "  -q, --quiet, --silent    never output headers giving file names\n"
                 "      --retry              keep trying to open a file if it is inaccessible\n"),
               stdout);
    std::fputs(_("  -s, --sleep-interval=N   with -f, sleep for approximately N seconds\n"
                 "                             (default 1.0) between iterations;\n"
                 "                             with inotify and --pid=P, check process P at\n"
                 "                             least once every N seconds\n"
                 "  -v, --verbose            always output headers giving file names\n"),
               stdout);
    std::fputs(_("      --help     display this help and exit\n"), stdout);
    std::fputs(_("      --version  output version information and exit\n"), stdout);
    // The leading newline sets this paragraph off from the option list, and the doubled one at its
    // end leaves a blank line before the next. By the suffixes listed, 2kB means 2000 and 2K means
    // 2048.
    std::fputs(_("\nIf the first character of K (the number of bytes or lines) is a '+',\n"
                 "print beginning with the Kth item from the start of each file, otherwise,\n"
                 "print the last K items in the file.  K may have a multiplier suffix:\n"
                 "b 512, kB 1000, K 1024, MB 1000*1000, M 1024*1024,\n"
                 "GB 1000*1000*1000, G 1024*1024*1024, and so on for T, P, E, Z, Y.\n\n"),
               stdout);
    // The program's name is spelled out here, so unlike the synopsis this paragraph does not
    // change with program_name.
    std::fputs(_("With --follow (-f), vorn defaults to following the file descriptor, which\n"
                 "means that even if a vorn'ed file is renamed, vorn will continue to track\n"
                 "its end.  This default behavior is not desirable when you really want to\n"
                 "track the actual name of the file, not the file descriptor (e.g., log\n"
                 "rotation).  Use --follow=name in that case.  That causes vorn to track the\n"
                 "named file in a way that accommodates renaming, removal and creation.\n"),
               stdout);
    emit_ancillary_info();
    // Reached only with EXIT_SUCCESS, since the branch at the top has taken every other status.
    std::exit(status);
}
