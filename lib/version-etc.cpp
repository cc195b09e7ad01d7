// The --version block: the name line, the copyright line, the licence paragraph and a line
// naming the authors in a form chosen by their number. The copyright line is a build setting;
// the licence paragraph is the package's own, and is translated.
#include "lib/version-etc.hpp"

#include <cstdlib>

#include "config.hpp"
#include "lib/gettext.hpp"

namespace {
// More names than this are cut to nine and "and others".
constexpr std::size_t MAX_AUTHORS = 10;
} // namespace

void version_etc_arn(std::FILE *stream, const char *command_name, const char *package,
                     const char *version, const char *const *authors, std::size_t n_authors) {
    if (command_name != nullptr)
        std::fprintf(stream, "%s (%s) %s\n", command_name, package, version);
    else
        std::fprintf(stream, "%s %s\n", package, version);

    std::fprintf(stream, "%s\n\n", PACKAGE_COPYRIGHT);
    // The licence paragraph is translated like the authors line; the copyright line is not.
    // TRANSLATORS: COPYING is the name of the licence file and stays as it is.
    std::fputs(_("License: Expat (SPDX: MIT), see the COPYING file.\n"), stream);
    std::fputs(_("This is free software: you are free to change and redistribute it.\n"
                 "There is NO WARRANTY, to the extent permitted by law.\n"),
               stream);
    std::fputs("\n", stream);

    // Each count has a format of its own, so that translators can order the names and place
    // the line breaks as their language needs.
    switch (n_authors) {
    case 0:
        std::abort();
    case 1:
        std::fprintf(stream, _("Written by %s.\n"), authors[0]);
        break;
    case 2:
        std::fprintf(stream, _("Written by %s and %s.\n"), authors[0], authors[1]);
        break;
    case 3:
        std::fprintf(stream, _("Written by %s, %s, and %s.\n"), authors[0], authors[1], authors[2]);
        break;
    case 4:
        std::fprintf(stream, _("Written by %s, %s, %s,\nand %s.\n"), authors[0], authors[1],
                     authors[2], authors[3]);
        break;
    case 5:
        std::fprintf(stream, _("Written by %s, %s, %s,\n%s, and %s.\n"), authors[0], authors[1],
                     authors[2], authors[3], authors[4]);
        break;
    case 6:
        std::fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, and %s.\n"), authors[0], authors[1],
                     authors[2], authors[3], authors[4], authors[5]);
        break;
    case 7:
        std::fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, and %s.\n"), authors[0],
                     authors[1], authors[2], authors[3], authors[4], authors[5], authors[6]);
        break;
    case 8:
        std::fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n"), authors[0],
                     authors[1], authors[2], authors[3], authors[4], authors[5], authors[6],
                     authors[7]);
        break;
    case 9:
        std::fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n"),
                     authors[0], authors[1], authors[2], authors[3], authors[4], authors[5],
                     authors[6], authors[7], authors[8]);
        break;
    default:
        std::fprintf(stream, _("Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n"),
                     authors[0], authors[1], authors[2], authors[3], authors[4], authors[5],
                     authors[6], authors[7], authors[8]);
        break;
    }
}

void version_etc_va(std::FILE *stream, const char *command_name, const char *package,
                    const char *version, va_list authors) {
    const char *authtab[MAX_AUTHORS];
    std::size_t n_authors = 0;

    while (n_authors < MAX_AUTHORS) {
        const char *name = va_arg(authors, const char *);
        if (name == nullptr)
            break;
        authtab[n_authors++] = name;
    }
    version_etc_arn(stream, command_name, package, version, authtab, n_authors);
}

void version_etc(std::FILE *stream, const char *command_name, const char *package,
                 const char *version, ...) {
    va_list authors;
    va_start(authors, version);
    version_etc_va(stream, command_name, package, version, authors);
    va_end(authors);
}
