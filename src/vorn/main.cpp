// The driver: start-up, operands, the first output of every file, following, exit.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config.hpp"
#include "lib/closeout.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/progname.hpp"
#include "lib/quotearg.hpp"
#include "lib/xmalloc.hpp"
#include "src/vorn/first-output.hpp"
#include "src/vorn/follow.hpp"
#include "src/vorn/options.hpp"
#include "src/vorn/record.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/write.hpp"

namespace {

char dash[] = "-";
char *dummy_stdin[] = {dash};

} // namespace

int main(int argc, char **argv) {
    std::uintmax_t n_units = DEFAULT_N_UNITS;
    Header_mode header_mode = Header_mode::multiple_files;
    bool ok = true;
    double sleep_interval = 1.0;

    set_program_name(argv[0]);
    std::setlocale(LC_ALL, "");
    bindtextdomain(TEXT_DOMAIN, LOCALEDIR);
    textdomain(TEXT_DOMAIN);
    make_stdout_wait();
    std::atexit(close_stdout);
    // C++ allocations end the same way as the xmalloc family.
    std::set_new_handler(xalloc_die);

    if (parse_obsolete_option(argc, argv, &n_units)) {
        // The consumed argument now stands where the program name stood.
        argc--;
        argv++;
    }
    parse_options(argc, argv, &n_units, &header_mode, &sleep_interval);

    // From here on a "+K" count is the number of units to skip.
    if (settings.from_start && n_units > 0)
        n_units--;

    std::size_t n_files;
    char **file;
    if (optind < argc) {
        n_files = static_cast<std::size_t>(argc - optind);
        file = argv + optind;
    } else {
        n_files = 1;
        file = dummy_stdin;
    }

    // Every "-" operand reads descriptor 0, which the driver closes at the end.
    bool found_hyphen = false;
    for (std::size_t i = 0; i < n_files; i++)
        if (is_stdin_name(file[i]))
            found_hyphen = true;

    if (found_hyphen && settings.follow_mode == Follow_name)
        error(EXIT_FAILURE, 0, _("cannot follow %s by name"), quote("-"));

    if (settings.forever && found_hyphen && isatty(STDIN_FILENO))
        error(0, 0, _("warning: following standard input indefinitely is ineffective"));

    if (n_units == 0 && !settings.forever && !settings.from_start)
        std::exit(EXIT_SUCCESS);

    auto *F = static_cast<File_spec *>(xnmalloc(n_files, sizeof(File_spec)));
    // Fields that following fills in later start zeroed rather than indeterminate.
    std::memset(static_cast<void *>(F), 0, n_files * sizeof(File_spec));
    for (std::size_t i = 0; i < n_files; i++)
        F[i].name = file[i];

    writable_settings().print_headers = header_mode == Header_mode::always ||
                                        (header_mode == Header_mode::multiple_files && n_files > 1);

    for (std::size_t i = 0; i < n_files; i++)
        ok &= vorn_file(&F[i], n_units);

    if (settings.forever && ignore_fifo_and_pipe(F, n_files) > 0)
        vorn_forever(F, n_files, sleep_interval);

    if (found_hyphen && close(STDIN_FILENO) < 0)
        error(EXIT_FAILURE, errno, "-");

    std::exit(ok ? EXIT_SUCCESS : EXIT_FAILURE);
}
