// The pieces of the help text that do not depend on the options.
#include "src/system.hpp"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.hpp"
#include "lib/progname.hpp"

namespace {

const char *last_component(const char *name) {
    const char *slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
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

    // Querying with a null locale changes nothing. English message locales need no translators.
    const char *lc_messages = std::setlocale(LC_MESSAGES, nullptr);
    if (lc_messages != nullptr && std::strncmp(lc_messages, "en_", 3) != 0) {
        std::printf(_("Report %s translation bugs to "), command);
        std::printf("<%s>\n", PACKAGE_TRANSLATION_TEAM);
    }
    std::printf(_("For complete documentation, run: info ombrak '%s invocation'\n"), command);
}
