// The German catalogue through the built binary, read from the build tree (the preloaded
// vorn_localedir library points bindtextdomain there, so nothing is installed): diagnostics
// with the German quotation marks, the German help text and its layout, the translation line
// by message locale, the translated version lines, the C locale untouched, and quotation marks
// that fall back to the built-in ones when the catalogue lacks them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/cli_helpers.hpp"
#include "tests/support/argv.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"

extern char **environ;

namespace {

const std::string catalogue_dir = VORN_CATALOGUE_DIR;
const std::string translation_team = "<https://ombrak.example.org/translations/>";
const std::string english_translation_line =
    "Report vorn translation bugs to " + translation_team + "\n";
const std::string german_translation_line =
    "Übersetzungsfehler in vorn melden an " + translation_team + "\n";

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The environment that makes vorn read the catalogues under localedir in the given locale.
std::vector<std::string> catalogue_env(const std::string &localedir,
                                       std::vector<std::string> locale_vars) {
    std::vector<std::string> env = std::move(locale_vars);
    env.push_back("LOCPATH=" + vt::test_locpath());
    env.push_back(std::string("LD_PRELOAD=") + VORN_LOCALEDIR_LIBRARY);
    env.push_back("VORN_TEST_LOCALEDIR=" + localedir);
    // The sanitizer runtime insists on coming first unless told otherwise.
    std::string asan = "verify_asan_link_order=0";
    if (const char *inherited = std::getenv("ASAN_OPTIONS"))
        asan = std::string(inherited) + ":" + asan;
    env.push_back("ASAN_OPTIONS=" + asan);
    return env;
}

std::vector<std::string> german(const std::string &localedir = catalogue_dir) {
    return catalogue_env(localedir, {"LC_ALL=de_DE.UTF-8"});
}

// The system's own text for an error number in de_DE.UTF-8, which is German where the C
// library's translations are installed and English where they are not. It is looked up in a
// child, so that this process's locale and environment stay as they are.
std::string german_strerror(int errnum) {
    int fds[2];
    if (pipe(fds) != 0)
        return std::string("(pipe: ") + std::strerror(errno) + ")";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("LOCPATH", vt::test_locpath().c_str(), 1);
        unsetenv("LANGUAGE");
        const char *text = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr
                               ? std::strerror(errnum)
                               : "(de_DE.UTF-8 cannot be loaded)";
        (void)!write(fds[1], text, std::strlen(text));
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    return text;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Display columns of a line of UTF-8 text without wide characters.
std::size_t columns(const std::string &line) {
    std::size_t n = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80)
            n++;
    return n;
}

std::size_t indent_of(const std::string &line) {
    const auto at = line.find_first_not_of(' ');
    return at == std::string::npos ? line.size() : at;
}

// The option table of a help text: for each option line, the option as written and the column
// where its description starts (0 when the description begins on the next line); and for the
// other lines of the table, the indentation of a description that begins on its own line and
// of every further line of a description.
struct Option_table {
    std::vector<std::pair<std::string, std::size_t>> options;
    std::set<std::size_t> own_line_indents;
    std::set<std::size_t> continuation_indents;
};

Option_table option_table(const std::string &help) {
    Option_table t;
    bool in_table = false;
    bool after_bare_option = false;
    for (const std::string &line : lines_of(help)) {
        const std::size_t indent = indent_of(line);
        const bool option_line =
            (indent == 2 || indent == 6) && indent < line.size() && line[indent] == '-';
        if (!in_table && !option_line)
            continue;
        if (line.empty())
            break;
        in_table = true;
        if (option_line) {
            const auto end = line.find("  ", indent);
            const std::string option = line.substr(indent, end - indent);
            const std::size_t column =
                end == std::string::npos ? 0 : indent_of(line.substr(end)) + end;
            t.options.emplace_back(option, column);
            after_bare_option = column == 0;
        } else {
            (after_bare_option ? t.own_line_indents : t.continuation_indents).insert(indent);
            after_bare_option = false;
        }
    }
    return t;
}

// Runs a program to completion with its output in log; its exit status, or -1.
int run_program(const std::vector<std::string> &args, const std::string &log) {
    vt::Argv argv(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid;
    const int e = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A catalogue compiled from de.po without the entries of the given msgids, under dir/locale.
std::string catalogue_without(const vt::Temp_dir &dir, const std::set<std::string> &msgids) {
    const std::string po = vt::read_file(VORN_PO_DIR "/de.po");
    std::string kept;
    std::size_t dropped = 0;
    for (std::size_t at = 0; at < po.size();) {
        auto end = po.find("\n\n", at);
        end = end == std::string::npos ? po.size() : end + 2;
        const std::string entry = po.substr(at, end - at);
        bool drop = false;
        for (const std::string &id : msgids)
            if (entry.find("\nmsgid \"" + id + "\"\n") != std::string::npos ||
                entry.rfind("msgid \"" + id + "\"\n", 0) == 0)
                drop = true;
        if (drop)
            dropped++;
        else
            kept += entry;
        at = end;
    }
    EXPECT_EQ(dropped, msgids.size());

    const std::string localedir = dir / "locale";
    const std::string messages = localedir + "/de/LC_MESSAGES";
    for (const std::string &d : {localedir, localedir + "/de", messages})
        EXPECT_EQ(mkdir(d.c_str(), 0755), 0) << d << ": " << std::strerror(errno);
    const std::string source = dir.write("de-stripped.po", kept);
    const std::string log = dir / "msgfmt.log";
    const int status =
        run_program({VORN_MSGFMT, "--check", "-o", messages + "/ombrak.mo", source}, log);
    EXPECT_EQ(status, 0) << vt::read_file(log);
    return localedir;
}

class Translation : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(vt::test_locpath().empty()) << vt::locale_failure_reason();
        ASSERT_TRUE(exists(catalogue_dir + "/de/LC_MESSAGES/ombrak.mo"))
            << "the build has not compiled the German catalogue into " << catalogue_dir;
    }
};

// The same runs in de_DE.UTF-8 and in the C locale, both with the catalogue there to be read:
// German with the German marks, and in C the untranslated messages, exactly as without it.
TEST_F(Translation, Diagnostics) {
    const std::string enoent = german_strerror(ENOENT);
    const std::string ebadf = german_strerror(EBADF);
    struct Case {
        std::vector<std::string> args;
        vt::Stdin in;
        int status;
        std::string german_out;
        std::string german_err;
        std::string c_out;
        std::string c_err;
    };
    const std::vector<Case> cases = {
        {{"missing"},
         {},
         1,
         "",
         "vorn: „missing“ kann nicht zum Lesen geöffnet werden: " + enoent + "\n",
         "",
         "vorn: cannot open 'missing' for reading: No such file or directory\n"},
        // The closing mark inside a name is escaped; the built-in closing mark is not a mark here.
        {{"a“b", "c’d"},
         {},
         1,
         "",
         "vorn: „a\\“b“ kann nicht zum Lesen geöffnet werden: " + enoent +
             "\n"
             "vorn: „c’d“ kann nicht zum Lesen geöffnet werden: " +
             enoent + "\n",
         "",
         "vorn: cannot open 'a\\342\\200\\234b' for reading: No such file or directory\n"
         "vorn: cannot open 'c\\342\\200\\231d' for reading: No such file or directory\n"},
        {{"-"},
         vt::Stdin::closed_fd(),
         1,
         "",
         "vorn: fstat für „Standardeingabe“ fehlgeschlagen: " + ebadf + "\nvorn: -: " + ebadf +
             "\n",
         "",
         "vorn: cannot fstat 'standard input': Bad file descriptor\nvorn: -: Bad file "
         "descriptor\n"},
        {{"-v", "--retry"},
         vt::Stdin::from_bytes("x\n"),
         0,
         "==> Standardeingabe <==\nx\n",
         "vorn: Warnung: --retry wird ignoriert; --retry ist nur beim Verfolgen sinnvoll\n",
         "==> standard input <==\nx\n",
         "vorn: warning: --retry ignored; --retry is useful only when following\n"},
        {{"--follow=x"},
         {},
         1,
         "",
         "vorn: ungültiges Argument „x“ für „--follow“\n"
         "Gültige Argumente sind:\n  - „descriptor“\n  - „name“\n"
         "„vorn --help“ liefert weitere Informationen.\n",
         "",
         "vorn: invalid argument 'x' for '--follow'\n"
         "Valid arguments are:\n  - 'descriptor'\n  - 'name'\n"
         "Try 'vorn --help' for more information.\n"},
        {{"--follow="},
         {},
         1,
         "",
         "vorn: mehrdeutiges Argument „“ für „--follow“\n"
         "Gültige Argumente sind:\n  - „descriptor“\n  - „name“\n"
         "„vorn --help“ liefert weitere Informationen.\n",
         "",
         "vorn: ambiguous argument '' for '--follow'\n"
         "Valid arguments are:\n  - 'descriptor'\n  - 'name'\n"
         "Try 'vorn --help' for more information.\n"},
        {{"-n", "x"},
         {},
         1,
         "",
         "vorn: x: ungültige Anzahl von Zeilen\n",
         "",
         "vorn: x: invalid number of lines\n"},
        {{"--pid=z", "-f"}, {}, 1, "", "vorn: z: ungültige PID\n", "", "vorn: z: invalid PID\n"},
        // The option scanner's refusals are vorn's own messages.
        {{"--bogus"},
         {},
         1,
         "",
         "vorn: unbekannte Option „--bogus“\n„vorn --help“ liefert weitere Informationen.\n",
         "",
         "vorn: unrecognized option '--bogus'\nTry 'vorn --help' for more information.\n"},
        {{"--s"},
         {},
         1,
         "",
         "vorn: Option „--s“ ist mehrdeutig; Möglichkeiten: „--silent“ „--sleep-interval“\n"
         "„vorn --help“ liefert weitere Informationen.\n",
         "",
         "vorn: option '--s' is ambiguous; possibilities: '--silent' '--sleep-interval'\n"
         "Try 'vorn --help' for more information.\n"},
        {{"--quiet=1", "-n"},
         {},
         1,
         "",
         "vorn: Option „--quiet“ erlaubt kein Argument\n"
         "„vorn --help“ liefert weitere Informationen.\n",
         "",
         "vorn: option '--quiet' doesn't allow an argument\n"
         "Try 'vorn --help' for more information.\n"},
        {{"--lines"},
         {},
         1,
         "",
         "vorn: Option „--lines“ erfordert ein Argument\n"
         "„vorn --help“ liefert weitere Informationen.\n",
         "",
         "vorn: option '--lines' requires an argument\nTry 'vorn --help' for more information.\n"},
        {{"-n"},
         {},
         1,
         "",
         "vorn: Option erfordert ein Argument -- „n“\n„vorn --help“ liefert weitere "
         "Informationen.\n",
         "",
         "vorn: option requires an argument -- 'n'\nTry 'vorn --help' for more information.\n"},
        {{"-\x1b"},
         {},
         1,
         "",
         "vorn: ungültige Option -- „\\033“\n„vorn --help“ liefert weitere Informationen.\n",
         "",
         "vorn: invalid option -- '\\033'\nTry 'vorn --help' for more information.\n"},
        {{"-F"},
         {},
         1,
         "",
         "vorn: „-“ kann nicht über den Namen verfolgt werden\n",
         "",
         "vorn: cannot follow '-' by name\n"},
    };

    vt::Temp_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        for (const bool in_german : {true, false}) {
            SCOPED_TRACE(in_german ? "de_DE.UTF-8" : "C");
            vt::Run_options o = vt::in_dir(dir, c.args);
            o.in = c.in;
            o.env = in_german ? german() : catalogue_env(catalogue_dir, {"LC_ALL=C"});
            const vt::Result r = vt::run(o);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, in_german ? c.german_out : c.c_out);
            EXPECT_EQ(r.err, in_german ? c.german_err : c.c_err);
        }
    }
}

TEST_F(Translation, HelpMatchesTheFixture) {
    const std::string expected = vt::read_file(VORN_FIXTURE_DIR "/help.de.txt");
    ASSERT_EQ(expected.rfind("Verwendung: vorn [OPTION]... [DATEI]...\n", 0), 0u);
    const std::vector<std::vector<std::string>> locales = {
        {"LC_ALL=de_DE.UTF-8"},
        {"LC_ALL", "LANG=de_DE.UTF-8"},
        {"LC_ALL", "LANG=C", "LC_MESSAGES=de_DE.UTF-8", "LC_CTYPE=de_DE.UTF-8"},
    };
    for (const auto &vars : locales) {
        SCOPED_TRACE(testing::PrintToString(vars));
        vt::Run_options o;
        o.args = {"--help"};
        o.env = catalogue_env(catalogue_dir, vars);
        const vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

// The German help keeps the English layout: the same options, each description starting in
// the English column, descriptions that begin on their own line and further lines of a
// description indented as in English, nothing wider than 80 columns, and no English line left.
// The German text is the binary's own, so that this holds whatever the fixture says.
TEST_F(Translation, HelpLayoutLinesUp) {
    const std::string english = vt::read_file(VORN_FIXTURE_DIR "/help.txt");
    vt::Run_options o;
    o.args = {"--help"};
    o.env = german();
    const vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0);
    const std::string &german_help = r.out;
    const Option_table en = option_table(english);
    const Option_table de = option_table(german_help);
    ASSERT_FALSE(en.options.empty());
    ASSERT_EQ(en.own_line_indents.size(), 1u);
    ASSERT_EQ(en.continuation_indents.size(), 1u);

    EXPECT_EQ(de.options, en.options);
    EXPECT_EQ(de.own_line_indents, en.own_line_indents);
    EXPECT_EQ(de.continuation_indents, en.continuation_indents);

    std::set<std::string> english_lines;
    for (const std::string &line : lines_of(english))
        english_lines.insert(line);
    // Lines with nothing to translate: the options alone and the list of multipliers.
    std::set<std::string> untranslatable = {"",
                                            "b 512, kB 1000, K 1024, MB 1000*1000, M 1024*1024,"};
    for (const auto &[option, column] : en.options)
        if (column == 0)
            untranslatable.insert((option.rfind("--", 0) == 0 ? "      " : "  ") + option);

    for (const std::string &line : lines_of(german_help)) {
        SCOPED_TRACE(line);
        EXPECT_LE(columns(line), 80u);
        if (english_lines.count(line) != 0) {
            EXPECT_EQ(untranslatable.count(line), 1u) << "left in English";
        }
    }
}

// The translation line belongs to every message locale that is not English; the catalogue is
// there to be read in each of these runs.
TEST_F(Translation, TranslationLineByMessageLocale) {
    const std::string english = vt::read_file(VORN_FIXTURE_DIR "/help.txt");
    const std::string german_help = vt::read_file(VORN_FIXTURE_DIR "/help.de.txt");
    ASSERT_NE(german_help.find(german_translation_line), std::string::npos);
    ASSERT_NE(english.find(english_translation_line), std::string::npos);
    const std::string english_without_line = replace_all(english, english_translation_line, "");

    struct Case {
        std::vector<std::string> vars;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"LC_ALL=de_DE.UTF-8"}, german_help},
        {{"LC_ALL=en_US.UTF-8"}, english_without_line},
        {{"LC_ALL", "LANG=de_DE.UTF-8", "LC_MESSAGES=en_US.UTF-8"}, english_without_line},
        {{"LC_ALL=C"}, english},
        {{"LC_ALL=C.UTF-8"}, english},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.vars));
        vt::Run_options o;
        o.args = {"--help"};
        o.env = catalogue_env(catalogue_dir, c.vars);
        const vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// Only the authors line is translated; the name line, copyright and licence stay as built.
TEST_F(Translation, Version) {
    vt::Run_options o;
    o.args = {"--version"};
    o.env = catalogue_env(catalogue_dir, {"LC_ALL=C"});
    const vt::Result c = vt::run(o);
    o.env = german();
    const vt::Result de = vt::run(o);
    ASSERT_FALSE(c.timed_out);
    ASSERT_FALSE(de.timed_out);

    const std::string english_authors =
        "Written by Edda Lorn, Tamsin Grell, Oskar Fenwood,\nand Nadia Quill.\n";
    const std::string german_authors =
        "Geschrieben von Edda Lorn, Tamsin Grell, Oskar Fenwood\nund Nadia Quill.\n";
    ASSERT_GE(c.out.size(), english_authors.size());
    const std::string block = c.out.substr(0, c.out.size() - english_authors.size());
    EXPECT_EQ(c.out.substr(block.size()), english_authors);
    EXPECT_EQ(block.rfind("vorn (ombrak) 0.1.0\n", 0), 0u);
    EXPECT_EQ(de.status, 0);
    EXPECT_EQ(de.out, block + german_authors);
    EXPECT_EQ(de.err, "");
}

// A catalogue without translations of the two marks: the messages are German, the marks those
// of the character set, exactly as when there is no catalogue at all.
TEST_F(Translation, QuotationMarksFallBack) {
    vt::Temp_dir dir;
    const std::string stripped = catalogue_without(dir, {"`", "'"});
    const std::string empty = dir / "no-catalogue";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    const std::string enoent = german_strerror(ENOENT);

    struct Case {
        std::string name;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"missing", "‘missing’"},
        {"c’d", "‘c\\’d’"},
        {"a“b", "‘a“b’"},
        {"x\ny", "‘x\\ny’"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vt::Run_options o = vt::in_dir(dir, {c.name});
        o.env = german(stripped);
        const vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "vorn: " + c.quoted + " kann nicht zum Lesen geöffnet werden: " + enoent + "\n");

        o.env = german(empty);
        const vt::Result none = vt::run(o);
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.err, "vorn: cannot open " + c.quoted + " for reading: " + enoent + "\n");
    }
}

} // namespace
