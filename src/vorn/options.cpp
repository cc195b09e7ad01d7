// The command line: the historical one-argument forms and the ordinary options. Every bad
// argument ends the process with status 1 before any file is opened; otherwise the parsers only
// fill in the value they return.
#include <getopt.h>
#include <signal.h>
#include <sys/types.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "lib/argmatch.hpp"
#include "lib/c-strtod.hpp"
#include "lib/error.hpp"
#include "lib/gettext.hpp"
#include "lib/posixver.hpp"
#include "lib/quotearg.hpp"
#include "lib/version-etc.hpp"
#include "lib/xstrtod.hpp"
#include "lib/xstrtol.hpp"
#include "src/version.hpp"
#include "src/vorn/options.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/usage.hpp"

namespace {

// The fixed command name of --version, whatever name the program was invoked under.
constexpr const char PROGRAM_NAME[] = "vorn";

// Options without a short letter: above every single-byte character, or (help, version) below
// every one, so that none can be mistaken for an option letter.
enum {
    RETRY_CODE = 128,
    MAX_UNCHANGED_STATS_CODE,
    PID_CODE,
    PRESUME_INPUT_PIPE_CODE,
    FOLLOW_KEYWORD_CODE,
    DISABLE_INOTIFY_CODE,
    GLOB_CODE,
};
constexpr int HELP_CODE = -130;
constexpr int VERSION_CODE = -131;

constexpr const char short_options[] = "c:n:fFHqs:v0123456789";

const option long_options[] = {
    {"bytes", required_argument, nullptr, 'c'},
    {"follow", optional_argument, nullptr, FOLLOW_KEYWORD_CODE},
    {"glob", required_argument, nullptr, GLOB_CODE},
    {"lines", required_argument, nullptr, 'n'},
    {"max-unchanged-stats", required_argument, nullptr, MAX_UNCHANGED_STATS_CODE},
    {"-disable-inotify", no_argument, nullptr, DISABLE_INOTIFY_CODE},
    {"pid", required_argument, nullptr, PID_CODE},
    {"-presume-input-pipe", no_argument, nullptr, PRESUME_INPUT_PIPE_CODE},
    {"quiet", no_argument, nullptr, 'q'},
    {"retry", no_argument, nullptr, RETRY_CODE},
    {"silent", no_argument, nullptr, 'q'},
    {"sleep-interval", required_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, 'v'},
    {"with-filename", no_argument, nullptr, 'H'},
    {"help", no_argument, nullptr, HELP_CODE},
    {"version", no_argument, nullptr, VERSION_CODE},
    {nullptr, 0, nullptr, 0},
};

const char *const follow_mode_string[] = {"descriptor", "name", nullptr};
const Follow_mode follow_mode_map[] = {Follow_descriptor, Follow_name};

// The failure hook of keyword matching: it ends like every other usage error.
[[noreturn]] void __argmatch_die() {
    usage(EXIT_FAILURE);
}
const argmatch_exit_fn argmatch_die = __argmatch_die;

constexpr const char count_suffixes[] = "bkKmMGTPEZY0";

void parse_count(int c, const char *arg, Command_line *line) {
    Run_settings &run = line->settings;
    run.count_lines = c == 'n';
    // A "+" stays in the text, which the number parser accepts; a "-" means nothing more than
    // no sign at all.
    if (*arg == '+')
        run.from_start = true;
    else if (*arg == '-')
        ++arg;
    if (xstrtoumax(arg, nullptr, 10, &line->n_units, count_suffixes) == LONGINT_OK)
        return;
    if (c == 'n') {
        // TRANSLATORS: %s is the count as it was typed, less a leading "-".
        error(EXIT_FAILURE, 0, _("%s: invalid number of lines"), quote_if_unsafe(arg));
    } else {
        // TRANSLATORS: %s is the count as it was typed, less a leading "-".
        error(EXIT_FAILURE, 0, _("%s: invalid number of bytes"), quote_if_unsafe(arg));
    }
}

void parse_pid(const char *arg, Run_settings *run) {
    unsigned long value;
    if (xstrtoul(arg, nullptr, 10, &value, "") != LONGINT_OK ||
        value > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
        error(EXIT_FAILURE, 0, _("%s: invalid PID"), quote_if_unsafe(arg));
    run->pid = static_cast<pid_t>(value);
}

void parse_sleep_interval(const char *arg, double *sleep_interval) {
    double s;
    // Written so that a NaN fails the comparison too.
    if (!(xstrtod(arg, nullptr, &s, c_strtod) && 0 <= s))
        error(EXIT_FAILURE, 0, _("%s: invalid number of seconds"), quote_if_unsafe(arg));
    *sleep_interval = s;
}

// The patterns of --glob, kept here until every option has been read: an option after them may
// still end the run, and nothing that would need freeing may then be held.
std::vector<const char *> &pattern_texts() {
    static std::vector<const char *> texts;
    return texts;
}

// Refuses a pattern that can find no file: the empty one, and one that ends in a slash, which
// would name directories.
void check_glob(const char *arg) {
    if (*arg == '\0')
        error(EXIT_FAILURE, 0, _("the pattern of --glob is empty"));
    if (arg[std::strlen(arg) - 1] == '/')
        // TRANSLATORS: %s is the pattern as it was given.
        error(EXIT_FAILURE, 0, _("%s: a pattern that ends in a slash names only directories"),
              quote(arg));
    pattern_texts().push_back(arg);
}

// The patterns checked, taken apart.
void take_patterns(Command_line *line) {
    for (const char *text : pattern_texts()) {
        Glob_pattern pattern;
        if (parse_pattern(text, &pattern))
            line->patterns.push_back(std::move(pattern));
    }
    pattern_texts().clear();
}

void warn_about_useless_options(Run_settings &run) {
    if (run.reopen_inaccessible_files) {
        if (!run.forever) {
            run.reopen_inaccessible_files = false;
            error(0, 0, _("warning: --retry ignored; --retry is useful only when following"));
        } else if (run.follow_mode == Follow_descriptor) {
            error(0, 0, _("warning: --retry only effective for the initial open"));
        }
    }

    if (run.pid != 0) {
        if (!run.forever)
            error(0, 0, _("warning: PID ignored; --pid=PID is useful only when following"));
        else if (kill(run.pid, 0) != 0 && errno == ENOSYS) {
            error(0, 0, _("warning: --pid=PID is not supported on this system"));
            run.pid = 0;
        }
    }
}

// The long options that a name typed after "--" (up to any "=") stands for, as the scanner
// matches them: the exact name alone, else every name it is a prefix of.
std::vector<const option *> long_candidates(std::string_view typed) {
    std::vector<const option *> found;
    for (const option *o = long_options; o->name != nullptr; o++) {
        const std::string_view name(o->name);
        if (name == typed)
            return {o};
        if (name.substr(0, typed.size()) == typed)
            found.push_back(o);
    }
    return found;
}

// The scanner is kept quiet, so that every byte of a bad option goes through the quoting of
// every other message: reports in the scanner's words what it refused. element is the argument
// it was reading when it stopped, optopt what it says of it.
void report_refused_option(const char *element, int refused) {
    const std::string_view text(element);
    if (text.substr(0, 2) == "--") {
        const std::string_view typed = text.substr(2, text.find('=') - 2);
        const std::vector<const option *> found = long_candidates(typed);
        if (refused == 0 && found.size() > 1) {
            std::string possibilities;
            for (const option *o : found)
                possibilities.append(" ").append(quote_n(1, (std::string("--") + o->name).c_str()));
            error(0, 0, _("option %s is ambiguous; possibilities:%s"), quote(element),
                  possibilities.c_str());
            return;
        }
        if (refused == 0) {
            error(0, 0, _("unrecognized option %s"), quote(element));
            return;
        }
        // A short option in the middle of a cluster is told apart by its value: every long
        // option whose value is a letter is that letter's own option, which cannot fail alone.
        for (const option *o : found) {
            if (o->val != refused)
                continue;
            const std::string name = std::string("--") + o->name;
            if (text.find('=') != std::string_view::npos)
                error(0, 0, _("option %s doesn't allow an argument"), quote(name.c_str()));
            else
                error(0, 0, _("option %s requires an argument"), quote(name.c_str()));
            return;
        }
    }

    // The scanner hands a short option back as a char, negative for bytes above 127.
    const char letter[] = {static_cast<char>(refused), '\0'};
    const char *known = letter[0] == ':' ? nullptr : std::strchr(short_options, letter[0]);
    if (known != nullptr && known[1] == ':')
        error(0, 0, _("option requires an argument -- %s"), quote(letter));
    else
        error(0, 0, _("invalid option -- %s"), quote(letter));
}

} // namespace

std::optional<Obsolete_form> parse_obsolete_option(int argc, char *const *argv) {
    // Only a command line of this shape can begin with an obsolete form; anything longer is
    // left to the ordinary options.
    bool second_is_operand = argc == 3 && !(argv[2][0] == '-' && argv[2][1] != '\0');
    bool second_ends_options = 3 <= argc && argc <= 4 && std::strcmp(argv[2], "--") == 0;
    if (!(argc == 2 || second_is_operand || second_ends_options))
        return std::nullopt;

    bool obsolete_usage = posix2_version() < 200112;
    const char *p = argv[1];
    bool t_from_start;
    switch (*p++) {
    case '+':
        if (!obsolete_usage)
            return std::nullopt;
        t_from_start = true;
        break;
    case '-':
        // At newer levels a lone "-" and "-c" keep their ordinary meanings.
        if (!obsolete_usage && (p[0] == '\0' || std::strcmp(p, "c") == 0))
            return std::nullopt;
        t_from_start = false;
        break;
    default:
        return std::nullopt;
    }

    const char *n_string = p;
    while ('0' <= *p && *p <= '9')
        p++;
    const char *n_string_end = p;

    int default_count = 10;
    bool t_count_lines = true;
    switch (*p) {
    case 'b':
        default_count *= 512;
        t_count_lines = false;
        p++;
        break;
    case 'c':
        t_count_lines = false;
        p++;
        break;
    case 'l':
        p++;
        break;
    default:
        break;
    }

    bool t_forever = false;
    if (*p == 'f') {
        t_forever = true;
        p++;
    }
    if (*p != '\0')
        return std::nullopt;

    std::uintmax_t n_units;
    if (n_string == n_string_end) {
        n_units = static_cast<std::uintmax_t>(default_count);
    } else {
        // The unit and follow letters after the digits are an invalid suffix to the number
        // parser, which is expected here; only "b" scales.
        strtol_error e = xstrtoumax(n_string, nullptr, 10, &n_units, "b");
        if (e != LONGINT_OK && e != LONGINT_INVALID_SUFFIX_CHAR)
            error(EXIT_FAILURE, 0, _("number in %s is too large"), quote(argv[1]));
    }

    return Obsolete_form{n_units, t_from_start, t_count_lines, t_forever};
}

Command_line command_line_of(const Obsolete_form &form) {
    Command_line line;
    line.n_units = form.n_units;
    line.settings.from_start = form.from_start;
    line.settings.count_lines = form.count_lines;
    line.settings.forever = form.forever;
    return line;
}

Command_line parse_options(int argc, char **argv, Command_line line) {
    Run_settings &run = line.settings;
    pattern_texts().clear();
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'F':
            run.forever = true;
            run.follow_mode = Follow_name;
            run.reopen_inaccessible_files = true;
            break;

        case 'c':
        case 'n':
            parse_count(c, optarg, &line);
            break;

        case 'f':
        case FOLLOW_KEYWORD_CODE:
            run.forever = true;
            if (optarg == nullptr)
                run.follow_mode = Follow_descriptor;
            else
                run.follow_mode = follow_mode_map[__xargmatch_internal(
                    "--follow", optarg, follow_mode_string, follow_mode_map,
                    sizeof follow_mode_map[0], argmatch_die)];
            break;

        case RETRY_CODE:
            run.reopen_inaccessible_files = true;
            break;

        case MAX_UNCHANGED_STATS_CODE:
            if (xstrtoumax(optarg, nullptr, 10, &run.max_n_unchanged_stats_between_opens, "") !=
                LONGINT_OK)
                error(EXIT_FAILURE, 0,
                      _("%s: invalid maximum number of unchanged stats between opens"),
                      quote_if_unsafe(optarg));
            break;

        case GLOB_CODE:
            check_glob(optarg);
            break;

        case DISABLE_INOTIFY_CODE:
            run.disable_inotify = true;
            break;

        case PID_CODE:
            parse_pid(optarg, &run);
            break;

        case PRESUME_INPUT_PIPE_CODE:
            run.presume_input_pipe = true;
            break;

        // -H, -q and -v each choose how files are told apart: the last one given wins.
        case 'H':
            line.header_mode = Header_mode::labels;
            break;

        case 'q':
            line.header_mode = Header_mode::never;
            break;

        case 'v':
            line.header_mode = Header_mode::always;
            break;

        case 's':
            parse_sleep_interval(optarg, &line.sleep_interval);
            break;

        case HELP_CODE:
            usage(EXIT_SUCCESS);

        case VERSION_CODE:
            version_etc(stdout, PROGRAM_NAME, PACKAGE_NAME, Version, PACKAGE_AUTHOR_1,
                        PACKAGE_AUTHOR_2, PACKAGE_AUTHOR_3, PACKAGE_AUTHOR_4,
                        static_cast<const char *>(nullptr));
            std::exit(EXIT_SUCCESS);

        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            error(EXIT_FAILURE, 0, _("option used in invalid context -- %c"), c);
            break;

        default:
            // The scanner has moved past the argument it refused, unless that was a short
            // option in the middle of a cluster, whose letter optopt gives all the same.
            report_refused_option(argv[optind - 1], optopt);
            usage(EXIT_FAILURE);
        }
    }

    warn_about_useless_options(run);
    take_patterns(&line);
    line.operands = argv + optind;
    line.n_operands = static_cast<std::size_t>(argc - optind);
    return line;
}

Command_line parse_command_line(int argc, char **argv) {
    assert(argc >= 1 && argv[0] != nullptr && optind <= 1);
    Command_line line;
    if (const std::optional<Obsolete_form> form = parse_obsolete_option(argc, argv)) {
        line = command_line_of(*form);
        // The consumed argument now stands where the program name stood.
        argc--;
        argv++;
    }
    line = parse_options(argc, argv, line);
    if (line.settings.from_start && line.n_units > 0)
        line.n_units--;
    return line;
}
