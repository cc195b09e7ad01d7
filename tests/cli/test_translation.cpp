// The German, French and Spanish catalogues through the built binary, read from the build tree
// (the preloaded vorn_localedir library points bindtextdomain there, so nothing is installed):
// diagnostics with each language's quotation marks, each help text and its layout, the
// translation line by message locale, the translated version lines, the C locale untouched,
// and quotation marks that fall back to the built-in ones when a catalogue lacks them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cases.hpp"
#include "tests/support/child.hpp"
#include "tests/support/locales.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"

namespace {

const std::string catalogue_dir = VORN_CATALOGUE_DIR;
const std::string translation_team = "<https://ombrak.example.org/translations/>";

// What each language's catalogue must make of the texts the tests look at.
struct Language {
    std::string code;
    std::string locale;
    std::string open_quote;
    std::string close_quote;
    std::string usage_line;
    std::string translation_line;
    // "cannot open %s for reading" around the quoted name.
    std::string cannot_open_before;
    std::string cannot_open_after;
    // What joins a message to the system's reason for it.
    std::string reason_separator;
    std::string licence;
    std::string authors;
};

const std::string nbsp = "\u00a0";
// French puts a narrow no-break space before ";", "!" and "?" and inside guillemets.
const std::string nnbsp = "\u202f";

// Test names and traces show a language by its code.
void PrintTo(const Language &lang, std::ostream *os) {
    *os << lang.code;
}

const std::vector<Language> languages = {
    {"de", "de_DE.UTF-8", "„", "“", "Aufruf: vorn [OPTION]... [DATEI]...\n",
     "Übersetzungsfehler in vorn melden Sie bitte an\n" + translation_team + "\n", "",
     " kann nicht zum Lesen geöffnet werden", ": ",
     "Lizenz: Expat (SPDX: MIT), siehe die Datei COPYING.\n"
     "Dies ist freie Software: Sie dürfen sie ändern und weitergeben.\n"
     "Es gibt KEINE GARANTIE, soweit gesetzlich zulässig.\n",
     "Geschrieben von Edda Lorn, Tamsin Grell, Oskar Fenwood\nund Nadia Quill.\n"},
    {"fr", "fr_FR.UTF-8", "«" + nnbsp, nnbsp + "»",
     "Utilisation" + nbsp + ": vorn [OPTION]... [FICHIER]...\n",
     "Signalez les erreurs de traduction de vorn à\n" + translation_team + "\n",
     "impossible d'ouvrir ", " en lecture", nbsp + ": ",
     "Licence" + nbsp + ": Expat (SPDX" + nbsp +
         ": MIT), voir le fichier COPYING.\n"
         "Ceci est un logiciel libre" +
         nbsp +
         ": vous pouvez le modifier et le redistribuer.\n"
         "Il n'y a AUCUNE GARANTIE, dans les limites permises par la loi.\n",
     "Écrit par Edda Lorn, Tamsin Grell, Oskar Fenwood\net Nadia Quill.\n"},
    {"es", "es_ES.UTF-8", "«", "»", "Modo de empleo: vorn [OPCIÓN]... [FICHERO]...\n",
     "Comunique los errores de traducción de vorn a\n" + translation_team + "\n",
     "no se puede abrir ", " para lectura", ": ",
     "Licencia: Expat (SPDX: MIT), véase el fichero COPYING.\n"
     "Esto es software libre: usted es libre de modificarlo y redistribuirlo.\n"
     "No hay NINGUNA GARANTÍA, hasta donde permite la ley.\n",
     "Escrito por Edda Lorn, Tamsin Grell, Oskar Fenwood\ny Nadia Quill.\n"},
};

std::string fixture_of(const Language &lang) {
    return vt::read_file(std::string(VORN_FIXTURE_DIR "/help.") + lang.code + ".txt");
}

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

std::vector<std::string> in_language(const Language &lang,
                                     const std::string &localedir = catalogue_dir) {
    return catalogue_env(localedir, {"LC_ALL=" + lang.locale});
}

// The system's own text for an error number in a locale, which is translated where the C
// library's translations are installed and English where they are not. It is looked up in a
// child, so that this process's locale and environment stay as they are.
std::string strerror_in(const std::string &locale, int errnum) {
    const vt::Child_result r = vt::run_in_child([&] {
        setenv("LOCPATH", vt::test_locpath().c_str(), 1);
        unsetenv("LANGUAGE");
        const char *text = std::setlocale(LC_ALL, locale.c_str()) != nullptr
                               ? std::strerror(errnum)
                               : "(the locale cannot be loaded)";
        (void)!write(STDOUT_FILENO, text, std::strlen(text));
    });
    EXPECT_FALSE(r.timed_out);
    return r.out;
}

// A text as the C locale quotes it: every byte that is not ASCII in octal.
std::string vt_octal(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                   static_cast<char>('0' + ((c >> 3) & 7)),
                                   static_cast<char>('0' + (c & 7)), '\0'};
            out += digits;
        }
    }
    return out;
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

// A catalogue compiled from LANG.po without the entries of the given msgids, under
// dir/locale.
std::string catalogue_without(const vt::Temp_dir &dir, const std::string &lang,
                              const std::set<std::string> &msgids) {
    const std::string po = vt::read_file(VORN_PO_DIR "/" + lang + ".po");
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

    const std::string localedir = dir / ("locale-" + lang);
    const std::string messages = localedir + "/" + lang + "/LC_MESSAGES";
    for (const std::string &d : {localedir, localedir + "/" + lang, messages})
        EXPECT_EQ(mkdir(d.c_str(), 0755), 0) << d << ": " << std::strerror(errno);
    const std::string source = dir.write(lang + "-stripped.po", kept);
    vt::Run_options o;
    o.program = VORN_MSGFMT;
    o.argv0 = VORN_MSGFMT;
    o.args = {"--check", "-o", messages + "/ombrak.mo", source};
    o.deadline = std::chrono::seconds(60);
    const vt::Result r = vt::run(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return localedir;
}

class Translation : public testing::TestWithParam<Language> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(vt::test_locpath().empty()) << vt::locale_failure_reason();
        ASSERT_TRUE(exists(catalogue_dir + "/" + GetParam().code + "/LC_MESSAGES/ombrak.mo"))
            << "the build has not compiled the " << GetParam().code << " catalogue into "
            << catalogue_dir;
    }
};

// The same runs in each language and in the C locale, both with the catalogue there to be read:
// the language with its own marks, and in C the untranslated messages, exactly as without it.
TEST_P(Translation, Diagnostics) {
    const Language &lang = GetParam();
    const std::string enoent = strerror_in(lang.locale, ENOENT);
    const std::string ebadf = strerror_in(lang.locale, EBADF);
    const std::string q0 = lang.open_quote;
    const std::string q1 = lang.close_quote;
    const auto cannot_open = [&](const std::string &quoted) {
        return "vorn: " + lang.cannot_open_before + q0 + quoted + q1 + lang.cannot_open_after +
               lang.reason_separator + enoent + "\n";
    };
    // What the catalogue says, by language: [de, fr, es].
    const auto pick = [&](const std::string &de, const std::string &fr, const std::string &es) {
        return lang.code == "de" ? de : lang.code == "fr" ? fr : es;
    };
    const std::string n = nbsp;
    const std::string nn = nnbsp;
    const std::string stdin_name = pick("Standardeingabe", "entrée standard", "entrada estándar");
    const std::string hint =
        pick("„vorn --help“ liefert weitere Informationen.",
             "Saisissez «" + nn + "vorn --help" + nn + "» pour plus d'informations.",
             "Pruebe «vorn --help» para más información.") +
        "\n";
    const auto quoted = [&](const std::string &s) { return q0 + s + q1; };
    const std::string follow_list =
        pick("Gültige Argumente sind:", "Les arguments valables sont" + n + ":",
             "Los argumentos válidos son:") +
        "\n  - " + q0 + "descriptor" + q1 + "\n  - " + q0 + "name" + q1 + "\n" + hint;
    const std::string follow_x =
        pick("ungültiges Argument „x“ für „--follow“",
             "argument «" + nn + "x" + nn + "» non valable pour «" + nn + "--follow" + nn + "»",
             "argumento «x» no válido para «--follow»");
    const std::string follow_empty =
        pick("mehrdeutiges Argument „“ für „--follow“",
             "argument «" + nn + nn + "» ambigu pour «" + nn + "--follow" + nn + "»",
             "argumento «» ambiguo para «--follow»");

    struct Case {
        std::vector<std::string> args;
        vt::Stdin in;
        int status;
        std::string translated_out;
        std::string translated_err;
        std::string c_out;
        std::string c_err;
    };
    const std::vector<Case> cases = {
        {{"missing"},
         {},
         1,
         "",
         cannot_open("missing"),
         "",
         "vorn: cannot open 'missing' for reading: No such file or directory\n"},
        // The language's closing mark inside a name is escaped; the other marks are not marks
        // here.
        {{"a" + q1 + "b", "c’d"},
         {},
         1,
         "",
         cannot_open("a\\" + q1 + "b") + cannot_open("c’d"),
         "",
         "vorn: cannot open 'a" + vt_octal(q1) +
             "b' for reading: No such file or directory\n"
             "vorn: cannot open 'c\\342\\200\\231d' for reading: No such file or directory\n"},
        {{"-"},
         vt::Stdin::closed_fd(),
         1,
         "",
         "vorn: " +
             pick("Status von „Standardeingabe“ kann nicht ermittelt werden",
                  "impossible d'obtenir l'état de «" + nn + "entrée standard" + nn + "»",
                  "no se puede obtener el estado de «entrada estándar»") +
             lang.reason_separator + ebadf + "\nvorn: -" + lang.reason_separator + ebadf + "\n",
         "",
         "vorn: cannot fstat 'standard input': Bad file descriptor\nvorn: -: Bad file "
         "descriptor\n"},
        {{"-v", "--retry"},
         vt::Stdin::from_bytes("x\n"),
         0,
         "==> " + stdin_name + " <==\nx\n",
         "vorn: " +
             pick("Warnung: --retry wird ignoriert; --retry ist nur beim Verfolgen sinnvoll",
                  "avertissement" + n + ": --retry ignoré" + nn +
                      "; --retry n'est utile qu'en mode suivi",
                  "aviso: se ignora --retry; --retry solo es útil al seguir ficheros") +
             "\n",
         "==> standard input <==\nx\n",
         "vorn: warning: --retry ignored; --retry is useful only when following\n"},
        {{"--follow=x"},
         {},
         1,
         "",
         "vorn: " + follow_x + "\n" + follow_list,
         "",
         "vorn: invalid argument 'x' for '--follow'\n"
         "Valid arguments are:\n  - 'descriptor'\n  - 'name'\n"
         "Try 'vorn --help' for more information.\n"},
        {{"--follow="},
         {},
         1,
         "",
         "vorn: " + follow_empty + "\n" + follow_list,
         "",
         "vorn: ambiguous argument '' for '--follow'\n"
         "Valid arguments are:\n  - 'descriptor'\n  - 'name'\n"
         "Try 'vorn --help' for more information.\n"},
        {{"-n", "x"},
         {},
         1,
         "",
         "vorn: " +
             pick("x: ungültige Zeilenanzahl", "x" + n + ": nombre de lignes non valable",
                  "x: número de líneas no válido") +
             "\n",
         "",
         "vorn: x: invalid number of lines\n"},
        {{"--pid=z", "-f"},
         {},
         1,
         "",
         "vorn: " + pick("z: ungültige PID", "z" + n + ": PID non valable", "z: PID no válido") +
             "\n",
         "",
         "vorn: z: invalid PID\n"},
        // The option scanner's refusals are vorn's own messages.
        {{"--bogus"},
         {},
         1,
         "",
         "vorn: " +
             pick("unbekannte Option " + quoted("--bogus"),
                  "option " + quoted("--bogus") + " non reconnue",
                  "opción no reconocida " + quoted("--bogus")) +
             "\n" + hint,
         "",
         "vorn: unrecognized option '--bogus'\nTry 'vorn --help' for more information.\n"},
        {{"--s"},
         {},
         1,
         "",
         "vorn: " +
             pick("Option " + quoted("--s") + " ist mehrdeutig; Möglichkeiten:",
                  "l'option " + quoted("--s") + " est ambiguë" + nn + "; possibilités" + n + ":",
                  "la opción " + quoted("--s") + " es ambigua; posibilidades:") +
             " " + quoted("--silent") + " " + quoted("--sleep-interval") + "\n" + hint,
         "",
         "vorn: option '--s' is ambiguous; possibilities: '--silent' '--sleep-interval'\n"
         "Try 'vorn --help' for more information.\n"},
        {{"--quiet=1", "-n"},
         {},
         1,
         "",
         "vorn: " +
             pick("Option " + quoted("--quiet") + " erlaubt kein Argument",
                  "l'option " + quoted("--quiet") + " n'accepte pas d'argument",
                  "la opción " + quoted("--quiet") + " no admite ningún argumento") +
             "\n" + hint,
         "",
         "vorn: option '--quiet' doesn't allow an argument\n"
         "Try 'vorn --help' for more information.\n"},
        {{"--lines"},
         {},
         1,
         "",
         "vorn: " +
             pick("Option " + quoted("--lines") + " erfordert ein Argument",
                  "l'option " + quoted("--lines") + " nécessite un argument",
                  "la opción " + quoted("--lines") + " requiere un argumento") +
             "\n" + hint,
         "",
         "vorn: option '--lines' requires an argument\nTry 'vorn --help' for more information.\n"},
        {{"-n"},
         {},
         1,
         "",
         "vorn: " +
             pick("Option erfordert ein Argument -- ", "l'option nécessite un argument -- ",
                  "la opción requiere un argumento -- ") +
             quoted("n") + "\n" + hint,
         "",
         "vorn: option requires an argument -- 'n'\nTry 'vorn --help' for more information.\n"},
        {{"-\x1b"},
         {},
         1,
         "",
         "vorn: " + pick("ungültige Option -- ", "option non valable -- ", "opción no válida -- ") +
             quoted("\\033") + "\n" + hint,
         "",
         "vorn: invalid option -- '\\033'\nTry 'vorn --help' for more information.\n"},
        {{"-F"},
         {},
         1,
         "",
         "vorn: " +
             pick("„-“ kann nicht über den Namen verfolgt werden",
                  "impossible de suivre «" + nn + "-" + nn + "» par son nom",
                  "no se puede seguir «-» por su nombre") +
             "\n",
         "",
         "vorn: cannot follow '-' by name\n"},
    };

    vt::Temp_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        for (const bool translated : {true, false}) {
            SCOPED_TRACE(translated ? lang.locale : "C");
            vt::Run_options o = vt::in_dir(dir, c.args);
            o.in = c.in;
            o.env = translated ? in_language(lang) : catalogue_env(catalogue_dir, {"LC_ALL=C"});
            const vt::Result r = vt::run(o);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, translated ? c.translated_out : c.c_out);
            EXPECT_EQ(r.err, translated ? c.translated_err : c.c_err);
        }
    }
}

TEST_P(Translation, HelpMatchesTheFixture) {
    const Language &lang = GetParam();
    const std::string expected = fixture_of(lang);
    ASSERT_EQ(expected.rfind(lang.usage_line, 0), 0u);
    const std::vector<std::vector<std::string>> locales = {
        {"LC_ALL=" + lang.locale},
        {"LC_ALL", "LANG=" + lang.locale},
        {"LC_ALL", "LANG=C", "LC_MESSAGES=" + lang.locale, "LC_CTYPE=" + lang.locale},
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

// The translated help keeps the English layout: the same options, each description starting
// in the English column, descriptions that begin on their own line and further lines of a
// description indented as in English, nothing wider than 80 columns, and no English line left.
// The translated text is the binary's own, so that this holds whatever the fixture says.
TEST_P(Translation, HelpLayoutLinesUp) {
    const std::string english = vt::read_file(VORN_FIXTURE_DIR "/help.txt");
    vt::Run_options o;
    o.args = {"--help"};
    o.env = in_language(GetParam());
    const vt::Result r = vt::run(o);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0);
    const std::string &translated = r.out;
    const Option_table en = option_table(english);
    const Option_table tr = option_table(translated);
    ASSERT_FALSE(en.options.empty());
    ASSERT_EQ(en.own_line_indents.size(), 1u);
    ASSERT_EQ(en.continuation_indents.size(), 1u);

    EXPECT_EQ(tr.options, en.options);
    EXPECT_EQ(tr.own_line_indents, en.own_line_indents);
    EXPECT_EQ(tr.continuation_indents, en.continuation_indents);

    std::set<std::string> english_lines;
    for (const std::string &line : lines_of(english))
        english_lines.insert(line);
    // Lines with nothing to translate: the options alone and the list of multipliers.
    std::set<std::string> untranslatable = {"",
                                            "b 512, kB 1000, K 1024, MB 1000*1000, M 1024*1024,"};
    for (const auto &[option, column] : en.options)
        if (column == 0)
            untranslatable.insert((option.rfind("--", 0) == 0 ? "      " : "  ") + option);

    for (const std::string &line : lines_of(translated)) {
        SCOPED_TRACE(line);
        EXPECT_LE(columns(line), 80u);
        if (english_lines.count(line) != 0) {
            EXPECT_EQ(untranslatable.count(line), 1u) << "left in English";
        }
    }
}

// The translation line, with the address inside the message, belongs to the languages that
// have a translation: not to English, nor to the C and POSIX locales, whose messages are the
// English ones. The catalogue is there to be read in each of these runs.
TEST_P(Translation, TranslationLineByMessageLocale) {
    const Language &lang = GetParam();
    const std::string english = vt::read_file(VORN_FIXTURE_DIR "/help.txt");
    const std::string translated = fixture_of(lang);
    ASSERT_NE(translated.find(lang.translation_line), std::string::npos);
    ASSERT_EQ(english.find("translation"), std::string::npos);

    struct Case {
        std::vector<std::string> vars;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"LC_ALL=" + lang.locale}, translated},
        {{"LC_ALL=en_US.UTF-8"}, english},
        {{"LC_ALL", "LANG=" + lang.locale, "LC_MESSAGES=en_US.UTF-8"}, english},
        {{"LC_ALL=C"}, english},
        {{"LC_ALL=C.UTF-8"}, english},
        {{"LC_ALL=POSIX"}, english},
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

// The licence paragraph and the authors line are translated; the name line and the copyright
// line stay as built.
TEST_P(Translation, Version) {
    const Language &lang = GetParam();
    vt::Run_options o;
    o.args = {"--version"};
    o.env = catalogue_env(catalogue_dir, {"LC_ALL=C"});
    const vt::Result c = vt::run(o);
    o.env = in_language(lang);
    const vt::Result tr = vt::run(o);
    ASSERT_FALSE(c.timed_out);
    ASSERT_FALSE(tr.timed_out);

    const std::string head = "vorn (ombrak) 0.1.0\nCopyright (C) 2026 The Ombrak Authors.\n\n";
    EXPECT_EQ(c.out, head +
                         "License: Expat (SPDX: MIT), see the COPYING file.\n"
                         "This is free software: you are free to change and redistribute it.\n"
                         "There is NO WARRANTY, to the extent permitted by law.\n\n"
                         "Written by Edda Lorn, Tamsin Grell, Oskar Fenwood,\nand Nadia Quill.\n");
    EXPECT_EQ(tr.status, 0);
    EXPECT_EQ(tr.out, head + lang.licence + "\n" + lang.authors);
    EXPECT_EQ(tr.err, "");
}

// A catalogue without translations of the two marks: the messages are translated, the marks
// those of the character set, exactly as when there is no catalogue at all.
TEST_P(Translation, QuotationMarksFallBack) {
    const Language &lang = GetParam();
    vt::Temp_dir dir;
    const std::string stripped = catalogue_without(dir, lang.code, {"`", "'"});
    const std::string empty = dir / "no-catalogue";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    const std::string enoent = strerror_in(lang.locale, ENOENT);

    struct Case {
        std::string name;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"missing", "‘missing’"},
        {"c’d", "‘c\\’d’"},
        {"a" + lang.close_quote + "b", "‘a" + lang.close_quote + "b’"},
        {"x\ny", "‘x\\ny’"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vt::Run_options o = vt::in_dir(dir, {c.name});
        o.env = in_language(lang, stripped);
        const vt::Result r = vt::run(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vorn: " + lang.cannot_open_before + c.quoted + lang.cannot_open_after +
                             lang.reason_separator + enoent + "\n");

        o.env = in_language(lang, empty);
        const vt::Result none = vt::run(o);
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.err, "vorn: cannot open " + c.quoted + " for reading: " + enoent + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogues, Translation, testing::ValuesIn(languages),
                         [](const testing::TestParamInfo<Language> &param_info) {
                             return param_info.param.code;
                         });

} // namespace
