// The driver: start-up, operands, the first output of every file, following, exit.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "config.hpp"
#include "lib/closeout.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/progname.hpp"
#include "lib/quotearg.hpp"
#include "lib/xmalloc.hpp"
#include "src/vorn/first-output.hpp"
#include "src/vorn/follow.hpp"
#include "src/vorn/found.hpp"
#include "src/vorn/options.hpp"
#include "src/vorn/record.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/write.hpp"

namespace {

char dash[] = "-";
char *dummy_stdin[] = {dash};

// Following holds every operand open at once, and each name rotated keeps its old file open
// while that is read to its end. When they need more descriptors than the soft limit allows, it
// is raised towards the hard limit before the files are opened, with room for an old file per
// operand; vorn starts no child that could inherit the higher limit. Past the hard limit, each
// file that cannot be opened is reported as usual.
void make_room_for_descriptors(std::size_t n_files, bool files_may_come) {
    // The standard streams, and a few for looking names up again and for the loop's own.
    constexpr rlim_t spare = 3 + 8;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // Files that patterns find later need descriptors too: as many as the hard limit allows
    // (without one, as many as the kernel's default ceiling, fs.nr_open).
    constexpr rlim_t kernel_ceiling = rlim_t{1} << 20;
    rlim_t wanted = 2 * static_cast<rlim_t>(n_files) + spare;
    if (files_may_come)
        wanted =
            std::max(wanted, limit.rlim_max == RLIM_INFINITY ? kernel_ceiling : limit.rlim_max);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    // Without the higher limit the files that find no descriptor are reported one by one.
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char **argv) {
    bool ok = true;

    set_program_name(argv[0]);
    std::setlocale(LC_ALL, "");
    bindtextdomain(TEXT_DOMAIN, LOCALEDIR);
    textdomain(TEXT_DOMAIN);
    make_stdout_wait();
    widen_stdout();
    std::atexit(close_stdout);
    // C++ allocations end the same way as the xmalloc family.
    std::set_new_handler(xalloc_die);

    const Command_line line = parse_command_line(argc, argv);
    writable_settings() = line.settings;
    const std::uintmax_t n_units = line.n_units;

    std::size_t n_files;
    char **file;
    // With patterns and no operand, the files are those the patterns find.
    if (line.n_operands > 0 || !line.patterns.empty()) {
        n_files = line.n_operands;
        file = line.operands;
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

    // Fields that following fills in later start zeroed rather than indeterminate.
    std::vector<File_spec> records(n_files);
    for (std::size_t i = 0; i < n_files; i++)
        records[i].name = file[i];
    Found_files found;
    add_patterns(&found, line.patterns);
    ok &= take_matches_at_start(&found, &records);
    n_files = records.size();

    // Following with patterns, files may come: they are told apart as several files are.
    const bool files_may_come = settings.forever && has_patterns(&found);
    writable_settings().print_headers =
        line.header_mode == Header_mode::always ||
        (line.header_mode == Header_mode::multiple_files && (n_files > 1 || files_may_come));
    writable_settings().label_lines = line.header_mode == Header_mode::labels;

    if (settings.forever)
        make_room_for_descriptors(n_files, files_may_come);

    for (std::size_t i = 0; i < n_files; i++)
        ok &= vorn_file(&records[i], n_units);

    if (settings.forever && (ignore_fifo_and_pipe(records.data(), n_files) > 0 || files_may_come))
        vorn_forever(&records, &found, line.sleep_interval);

    if (found_hyphen && close(STDIN_FILENO) < 0)
        error(EXIT_FAILURE, errno, "-");

    std::exit(ok ? EXIT_SUCCESS : EXIT_FAILURE);
}
