// The keyword matcher: argmatch against keyword lists made from the input (with values that may
// be shared, or with no value list) and against the program's own --follow list, compared with
// a model written here from the matching rules; the reverse lookup; and the report of a bad
// argument, which must be exactly the diagnostic line, the list of valid keywords grouped by
// value, and a call of the failure hook.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.hpp"
#include "lib/argmatch.hpp"
#include "lib/quotearg.hpp"

namespace {

bool starts_with(const std::string &keyword, const std::string &arg) {
    return keyword.compare(0, arg.size(), arg) == 0;
}

// The first exact match wins; otherwise the prefix matches decide: none, one value (the first
// of them), or several values (ambiguous). Without values every keyword is a value of its own.
std::ptrdiff_t model(const std::string &arg, const std::vector<std::string> &keywords,
                     const std::vector<int> *values) {
    for (std::size_t i = 0; i < keywords.size(); i++)
        if (keywords[i] == arg)
            return static_cast<std::ptrdiff_t>(i);
    std::ptrdiff_t first = -1;
    for (std::size_t i = 0; i < keywords.size(); i++) {
        if (!starts_with(keywords[i], arg))
            continue;
        if (first == -1)
            first = static_cast<std::ptrdiff_t>(i);
        else if (values == nullptr || (*values)[i] != (*values)[static_cast<std::size_t>(first)])
            return -2;
    }
    return first;
}

// What __xargmatch_internal writes for a bad argument: the diagnostic, then one line per run of
// keywords that share a value, synonyms after commas.
std::string expected_report(const std::string &context, const std::string &arg,
                            std::ptrdiff_t problem, const std::vector<std::string> &keywords,
                            const std::vector<int> &values) {
    std::string r = "vorn: ";
    r += problem == -1 ? "invalid argument " : "ambiguous argument ";
    r += quotearg_n_style(0, locale_quoting_style, arg.c_str());
    r += " for ";
    r += quote_n(1, context.c_str());
    r += "\nValid arguments are:";
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < keywords.size(); i++) {
        if (i == 0 || values[i] != values[line_start]) {
            r += "\n  - ";
            line_start = i;
        } else {
            r += ", ";
        }
        r += quote(keywords[i].c_str());
    }
    r += "\n";
    return r;
}

// The failure hook; the exit is caught by the trap.
void hook() {
    std::exit(EXIT_FAILURE);
}

void check(const std::string &arg, const std::vector<std::string> &keywords,
           const std::vector<int> &values, bool with_values) {
    std::vector<const char *> arglist;
    for (const std::string &k : keywords)
        arglist.push_back(k.c_str());
    arglist.push_back(nullptr);
    const void *vallist = with_values ? values.data() : nullptr;

    const std::ptrdiff_t got = argmatch(arg.c_str(), arglist.data(), vallist, sizeof(int));
    const std::ptrdiff_t want = model(arg, keywords, with_values ? &values : nullptr);
    std::string context = "argmatch(\"" + fz::visible(arg) + "\", {";
    for (std::size_t i = 0; i < keywords.size(); i++)
        context += "\"" + fz::visible(keywords[i]) + "\"" +
                   (with_values ? "=" + std::to_string(values[i]) : "") + ", ";
    context += "})";
    if (got != want)
        fz::fail(context + " gave " + std::to_string(got) + ", the model " + std::to_string(want));

    if (!with_values)
        return;

    // The reverse lookup: the first keyword of each value.
    for (int v = 0; v < 4; v++) {
        const char *k = argmatch_to_argument(&v, arglist.data(), vallist, sizeof(int));
        const char *first = nullptr;
        for (std::size_t i = 0; i < keywords.size() && first == nullptr; i++)
            if (values[i] == v)
                first = arglist[i];
        if (k != first)
            fz::fail(context + ": argmatch_to_argument of " + std::to_string(v) + " is wrong");
    }

    const std::string ctx = "--follow";
    std::ptrdiff_t index = -3;
    fz::Capture capture;
    const std::optional<int> status = fz::exit_status_of([&] {
        index = __xargmatch_internal(ctx.c_str(), arg.c_str(), arglist.data(), vallist, sizeof(int),
                                     hook);
    });
    capture.finish();
    if (want >= 0) {
        if (status || index != want || !capture.err().empty() || !capture.out().empty())
            fz::fail(context + ": a match that did not simply return its index");
        return;
    }
    if (status != EXIT_FAILURE || !capture.out().empty())
        fz::fail(context + ": a bad argument that did not end in the hook");
    const std::string report = expected_report(ctx, arg, want, keywords, values);
    if (capture.err() != report)
        fz::fail(context + ": report\n" + fz::visible(capture.err()) + "\ninstead of\n" +
                 fz::visible(report));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto mode = in.ConsumeIntegral<std::uint8_t>();
    // The arguments are C strings: whatever follows a null byte is not part of them.
    const std::string arg = in.ConsumeRandomLengthString(40).c_str();

    if (mode % 4 == 0) {
        // The program's own list: the values of its follow modes.
        check(arg, {"descriptor", "name"}, {2, 1}, true);
        return 0;
    }

    std::vector<std::string> keywords;
    std::vector<int> values;
    const int n = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < n; i++) {
        values.push_back(in.ConsumeIntegralInRange(0, 3));
        keywords.push_back(in.ConsumeRandomLengthString(16).c_str());
    }
    check(arg, keywords, values, mode % 4 != 1);
    return 0;
}
