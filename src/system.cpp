// The pieces of the help text that do not depend on the options.
#include "src/system.hpp"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config.hpp"
#include "lib/progname.hpp"

namespace {

const char *last_component(const char *name) {
    const char *slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

// True when the language of the message locale (a null locale queries it without changing it)
// is neither English nor that of the C and POSIX locales, also in forms such as C.UTF-8.
bool messages_are_translated() {
    const char *name = std::setlocale(LC_MESSAGES, nullptr);
    if (name == nullptr)
        return false;
    const std::size_t language = std::strcspn(name, "_.@");
    const std::string_view lang(name, language);
    return !lang.empty() && lang != "C" && lang != "POSIX" && lang != "en";
}

} // namespace

void emit_try_help() {
    std::fprintf(stderr, _("Try '%s --help' for more information.\n"), program_name);
}

void emit_mandatory_arg_note() {
    std::fputs(_("\nMandatory arguments to long options are mandatory for short options too.\n"),
               stdout);
}

void emit_ancillary_info() {
    const char *command = last_component(program_name);
    std::printf(_("\n%s online help: <%s>\n"), PACKAGE_NAME, PACKAGE_URL);

    // Translators are asked for reports only where there is a translation: not in English, nor
    // in the C and POSIX locales, whose messages are the English ones.
    if (messages_are_translated()) {
        // TRANSLATORS: the first %s is the command's name, the second the address of the
        // translation team.
        std::printf(_("Report %s translation bugs to <%s>\n"), command, PACKAGE_TRANSLATION_TEAM);
    }
    std::printf(_("For complete documentation, run: info ombrak '%s invocation'\n"), command);
}
