// The command line: parse_obsolete_option and then parse_options on argument vectors made from
// the input, under the conformance levels and with or without strict option order. Their exits
// are caught (fuzz_support.hpp). The obsolete form must be taken exactly when a model of its
// grammar, written here, says so, with the model's count and settings, and must fail exactly
// on an overflowing count. The option parser must end with status 1 and nothing on standard
// output (and no byte on standard error but printable ASCII and newlines: in the C locale every
// argument a message shows is quoted), with status 0 only after the help or version text, or
// return with the settings in their ranges and nothing but warnings on standard error.
#include <getopt.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.hpp"

namespace {

struct Obsolete {
    bool taken = false;
    bool too_large = false;
    std::uintmax_t n_units = 0;
    bool from_start = false;
    bool count_lines = true;
    bool forever = false;
};

// A sign, digits (maybe none), at most one of "b", "c", "l", an optional "f", nothing else; "+"
// only below level 200112, where also a lone "-" and "-c" are such forms.
Obsolete model_obsolete(const std::vector<std::string> &args, bool old_level) {
    Obsolete o;
    const std::size_t argc = args.size();
    const bool shape = argc == 2 || (argc == 3 && !(args[2].size() > 1 && args[2][0] == '-')) ||
                       ((argc == 3 || argc == 4) && args[2] == "--");
    if (!shape)
        return o;
    const std::string &a = args[1];
    if (a.empty() || (a[0] != '+' && a[0] != '-'))
        return o;
    if (a[0] == '+' && !old_level)
        return o;
    if (a[0] == '-' && !old_level && (a == "-" || a == "-c"))
        return o;
    std::size_t i = 1;
    std::size_t digits_end = i;
    while (digits_end < a.size() && '0' <= a[digits_end] && a[digits_end] <= '9')
        digits_end++;
    i = digits_end;
    char unit = 'l';
    if (i < a.size() && (a[i] == 'b' || a[i] == 'c' || a[i] == 'l'))
        unit = a[i++];
    const bool follow = i < a.size() && a[i] == 'f';
    if (follow)
        i++;
    if (i != a.size())
        return o;

    o.taken = true;
    o.from_start = a[0] == '+';
    o.count_lines = unit == 'l';
    o.forever = follow;
    if (digits_end == 1) {
        o.n_units = unit == 'b' ? 5120 : 10;
        return o;
    }
    unsigned __int128 v = 0;
    for (std::size_t k = 1; k < digits_end; k++) {
        v = v * 10 + static_cast<unsigned>(a[k] - '0');
        if (v > UINTMAX_MAX) {
            o.too_large = true;
            return o;
        }
    }
    if (unit == 'b')
        v *= 512;
    if (v > UINTMAX_MAX) {
        o.too_large = true;
        return o;
    }
    o.n_units = static_cast<std::uintmax_t>(v);
    return o;
}

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool ends_with(const std::string &s, const char *suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Every line of err is a warning.
bool only_warnings(const std::string &err) {
    std::size_t i = 0;
    while (i < err.size()) {
        std::size_t nl = err.find('\n', i);
        if (nl == std::string::npos || err.compare(i, 15, "vorn: warning: ") != 0)
            return false;
        i = nl + 1;
    }
    return true;
}

const char *const levels[] = {nullptr, "200112", "199209", "200809x"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    const char *level = levels[flags % 4];
    const bool old_level = level == nullptr || std::strcmp(level, "200112") != 0;
    const bool posixly_correct = (flags & 4) != 0;

    // The arguments: the rest of the input cut at null bytes, after argument zero.
    std::vector<std::string> args = {"vorn"};
    const std::string rest = in.ConsumeRemainingBytesAsString();
    for (std::size_t i = 0; i <= rest.size() && args.size() < 16;) {
        std::size_t nul = rest.find('\0', i);
        if (nul == std::string::npos)
            nul = rest.size();
        args.push_back(rest.substr(i, nul - i));
        i = nul + 1;
    }
    if (rest.empty())
        args.resize(1);

    if (level == nullptr)
        unsetenv("_POSIX2_VERSION");
    else
        setenv("_POSIX2_VERSION", level, 1);
    if (posixly_correct)
        setenv("POSIXLY_CORRECT", "1", 1);
    else
        unsetenv("POSIXLY_CORRECT");

    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char **av = argv.data();
    std::string context = "the command line";
    for (std::size_t i = 1; i < args.size(); i++)
        context += " \"" + fz::visible(args[i]) + "\"";
    context += posixly_correct ? " with POSIXLY_CORRECT" : "";
    context += level ? std::string(" at level ") + level : "";
    context += ": ";

    fz::set_run_settings(Run_settings{});
    // A fresh scan by getopt_long, which also reads POSIXLY_CORRECT again.
    optind = 0;
    opterr = 1;

    const Obsolete want = model_obsolete(args, old_level);
    std::optional<Obsolete_form> form;

    fz::Capture capture;
    std::optional<int> status = fz::exit_status_of([&] { form = parse_obsolete_option(argc, av); });
    if (status) {
        capture.finish();
        if (!want.too_large || *status != 1 || !capture.out().empty() ||
            !starts_with(capture.err(), "vorn: number in ") ||
            !ends_with(capture.err(), " is too large\n"))
            fz::fail(context + "the obsolete form ended the run with status " +
                     std::to_string(*status) + ": " + fz::visible(capture.err()));
        return 0;
    }
    if (want.too_large)
        fz::fail(context + "an overflowing obsolete count was accepted");
    const bool taken = form.has_value();
    if (taken != want.taken)
        fz::fail(context + (taken ? "taken" : "not taken") + " as an obsolete form");
    if (taken && (form->n_units != want.n_units || form->from_start != want.from_start ||
                  form->count_lines != want.count_lines || form->forever != want.forever))
        fz::fail(context + "obsolete form with count " + std::to_string(form->n_units) +
                 " instead of " + std::to_string(want.n_units) + " or with other settings");
    Command_line line;
    if (taken) {
        line = command_line_of(*form);
        argc--;
        av++;
    }

    status = fz::exit_status_of([&] { line = parse_options(argc, av, line); });
    capture.finish();
    const std::string &out = capture.out();
    const std::string &err = capture.err();
    if (status) {
        if (*status == 1) {
            if (!out.empty() || err.empty())
                fz::fail(context + "failed with output or without a message");
            // Whatever the arguments hold, the messages show it quoted: no byte of them can
            // steer a terminal or begin a line of its own.
            for (const char ch : err)
                if (ch != '\n' && !(0x20 <= ch && ch < 0x7f))
                    fz::fail(context + "a raw byte in a message: " + fz::visible(err));
        } else if (*status == 0) {
            if (!err.empty() || !(starts_with(out, "Usage: vorn [OPTION]... [FILE]...\n") ||
                                  starts_with(out, "vorn (ombrak) ")))
                fz::fail(context + "ended with status 0 without the help or version text");
        } else {
            fz::fail(context + "ended with status " + std::to_string(*status));
        }
        return 0;
    }

    if (!out.empty())
        fz::fail(context + "wrote to standard output: " + fz::visible(out));
    if (!only_warnings(err))
        fz::fail(context + "returned after a message that is no warning: " + fz::visible(err));
    if (optind < 1 || optind > argc)
        fz::fail(context + "optind out of range");
    if (!(line.sleep_interval >= 0) || std::isnan(line.sleep_interval))
        fz::fail(context + "a sleep interval that is not a number of seconds");
    if (line.settings.pid < 0)
        fz::fail(context + "a negative process ID");
    if (line.settings.reopen_inaccessible_files && !line.settings.forever)
        fz::fail(context + "retry left on without following");
    return 0;
}
