// The count parser, xstrtoumax and xstrtoul, with the suffix lists the program passes (and the
// null list). In base 10 the result code, the stored value and the end position must equal
// those of a model of the grammar written here from its description; in every other base the
// invariants must hold: nothing stored on LONGINT_INVALID, the end untouched when a minus sign
// is refused, the maximum stored on overflow.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.hpp"
#include "lib/xstrtol.hpp"

namespace {

constexpr std::uint64_t MAX = UINT64_MAX;
static_assert(sizeof(unsigned long) == sizeof(std::uint64_t) &&
                  sizeof(std::uintmax_t) == sizeof(std::uint64_t),
              "the model computes in 64 bits");

// Null stands for the null list.
const char *const suffix_lists[] = {"bkKmMGTPEZY0", "", "b", nullptr};

struct Parse {
    int code = -1;
    bool stored = false;
    std::uint64_t value = 0;
    bool end_written = false;
    std::size_t end = 0;
};

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b, bool *overflow) {
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    if (p > MAX) {
        *overflow = true;
        return MAX;
    }
    return static_cast<std::uint64_t>(p);
}

std::uint64_t power(std::uint64_t base, int n, bool *overflow) {
    std::uint64_t r = 1;
    while (n-- > 0)
        r = saturating_mul(r, base, overflow);
    return r;
}

bool in_list(const char *list, char c) {
    return c != '\0' && std::strchr(list, c) != nullptr;
}

// The grammar in base 10, from the C locale's white space to the last suffix letter.
Parse model(const char *s, const char *list) {
    Parse m;
    std::size_t i = 0;
    while (std::isspace(static_cast<unsigned char>(s[i])))
        i++;
    if (s[i] == '-') {
        m.code = LONGINT_INVALID;
        return m;
    }

    // The platform conversion: white space, an optional plus sign, decimal digits.
    std::size_t j = i + (s[i] == '+' ? 1 : 0);
    std::size_t k = j;
    std::uint64_t v = 0;
    bool overflow = false;
    for (; '0' <= s[k] && s[k] <= '9'; k++) {
        const unsigned __int128 next =
            static_cast<unsigned __int128>(v) * 10 + static_cast<unsigned>(s[k] - '0');
        if (overflow || next > MAX)
            overflow = true;
        else
            v = static_cast<std::uint64_t>(next);
    }
    if (overflow)
        v = MAX;

    m.end_written = true;
    int code = LONGINT_OK;
    if (k == j) {
        // Nothing converted: the end is the start of the text, white space included.
        m.end = 0;
        if (list != nullptr && in_list(list, s[0])) {
            v = 1;
        } else {
            m.code = LONGINT_INVALID;
            return m;
        }
    } else {
        m.end = k;
        if (overflow)
            code = LONGINT_OVERFLOW;
    }

    m.stored = true;
    m.value = v;
    if (list == nullptr || s[m.end] == '\0') {
        m.code = code;
        return m;
    }

    const char letter = s[m.end];
    if (!in_list(list, letter)) {
        m.code = code | LONGINT_INVALID_SUFFIX_CHAR;
        return m;
    }
    std::uint64_t base = 1024;
    std::size_t letters = 1;
    if (std::strchr(list, '0') != nullptr) {
        if (s[m.end + 1] == 'i' && s[m.end + 2] == 'B')
            letters = 3;
        else if (s[m.end + 1] == 'B' || s[m.end + 1] == 'D') {
            base = 1000;
            letters = 2;
        }
    }

    std::uint64_t multiplier;
    bool scale_overflow = false;
    switch (letter) {
    case 'b':
        multiplier = 512;
        break;
    case 'B':
        multiplier = 1024;
        break;
    case 'c':
        multiplier = 1;
        break;
    case 'w':
        multiplier = 2;
        break;
    case 'k':
    case 'K':
        multiplier = base;
        break;
    case 'm':
    case 'M':
        multiplier = power(base, 2, &scale_overflow);
        break;
    case 'g':
    case 'G':
        multiplier = power(base, 3, &scale_overflow);
        break;
    case 't':
    case 'T':
        multiplier = power(base, 4, &scale_overflow);
        break;
    case 'P':
        multiplier = power(base, 5, &scale_overflow);
        break;
    case 'E':
        multiplier = power(base, 6, &scale_overflow);
        break;
    case 'Z':
        multiplier = power(base, 7, &scale_overflow);
        break;
    case 'Y':
        multiplier = power(base, 8, &scale_overflow);
        break;
    default:
        // An accepted letter that is no multiplier, such as "0".
        m.code = code | LONGINT_INVALID_SUFFIX_CHAR;
        return m;
    }
    // A multiplier too big for 64 bits overflows for every value but 0, as repeated scaling by
    // the base does.
    if (scale_overflow) {
        if (v != 0) {
            v = MAX;
            code |= LONGINT_OVERFLOW;
        }
    } else {
        v = saturating_mul(v, multiplier, &scale_overflow);
        if (scale_overflow)
            code |= LONGINT_OVERFLOW;
    }
    m.value = v;
    m.end += letters;
    if (s[m.end] != '\0')
        code |= LONGINT_INVALID_SUFFIX_CHAR;
    m.code = code;
    return m;
}

// Two calls with different values in the result variable tell whether a value was stored, even
// when the value stored happens to equal one of them.
constexpr std::uint64_t SENTINELS[2] = {0x5a5a5a5a5a5a5a5aULL, 0xa5a5a5a5a5a5a5a5ULL};

template <typename T>
Parse run(strtol_error (*parse)(const char *, char **, int, T *, const char *), const char *s,
          int base, const char *list, bool with_end) {
    Parse r;
    for (std::uint64_t sentinel : SENTINELS) {
        T value = static_cast<T>(sentinel);
        char *const no_end = const_cast<char *>("not written");
        char *end = no_end;
        const int code = parse(s, with_end ? &end : nullptr, base, &value, list);
        if (r.code != -1 && r.code != code)
            fz::fail("the same text parsed twice gave " + std::to_string(r.code) + " and " +
                     std::to_string(code));
        r.code = code;
        if (static_cast<std::uint64_t>(value) != sentinel) {
            r.stored = true;
            r.value = static_cast<std::uint64_t>(value);
        }
        r.end_written = with_end && end != no_end;
        if (r.end_written)
            r.end = static_cast<std::size_t>(end - s);
    }
    return r;
}

std::string describe(const char *what, const Parse &p) {
    std::string d = std::string(what) + ": code " + std::to_string(p.code);
    if (p.stored)
        d += ", value " + std::to_string(p.value);
    if (p.end_written)
        d += ", end " + std::to_string(p.end);
    return d;
}

bool valid_code(int code) {
    return code == LONGINT_OK || code == LONGINT_OVERFLOW || code == LONGINT_INVALID_SUFFIX_CHAR ||
           code == LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW || code == LONGINT_INVALID;
}

void check_invariants(const Parse &got, const char *s, int base, const std::string &context) {
    if (!valid_code(got.code))
        fz::fail(context + describe("no such result code", got));
    if (got.code == LONGINT_INVALID && got.stored)
        fz::fail(context + describe("LONGINT_INVALID stored a value", got));
    if (got.code != LONGINT_INVALID && !got.stored)
        fz::fail(context + describe("no value stored", got));
    if ((got.code & LONGINT_OVERFLOW) != 0 && got.code != LONGINT_INVALID && got.value != MAX)
        fz::fail(context + describe("overflow without the maximum", got));
    // In base 1 the platform converts nothing and sets no end, which the parser must not read;
    // the sanitizers' interception of the conversion may then store garbage there.
    if (base != 1 && got.end_written && got.end > std::strlen(s))
        fz::fail(context + describe("end beyond the text", got));
    std::size_t i = 0;
    while (std::isspace(static_cast<unsigned char>(s[i])))
        i++;
    if (s[i] == '-' && (got.code != LONGINT_INVALID || got.end_written))
        fz::fail(context + describe("minus sign not refused at once", got));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto choice = in.ConsumeIntegral<std::uint8_t>();
    const bool wide = (choice & 1) != 0;
    const bool with_end = (choice & 2) != 0;
    const char *list = suffix_lists[(choice >> 2) % 4];
    // Mostly the base the program uses; now and then any base the parser accepts.
    const int base = (choice >> 4) == 0 ? in.ConsumeIntegralInRange(0, 36) : 10;
    const std::string text = in.ConsumeRemainingBytesAsString();
    const char *s = text.c_str();

    const std::string context = std::string(wide ? "xstrtoumax" : "xstrtoul") + "(\"" +
                                fz::visible(s) + "\", base " + std::to_string(base) + ", list " +
                                (list ? "\"" + std::string(list) + "\"" : "null") + "): ";
    const Parse got = wide ? run<std::uintmax_t>(xstrtoumax, s, base, list, with_end)
                           : run<unsigned long>(xstrtoul, s, base, list, with_end);
    check_invariants(got, s, base, context);

    if (base == 10) {
        Parse want = model(s, list);
        if (!with_end)
            want.end_written = false;
        if (got.code != want.code || got.stored != want.stored ||
            (want.stored && got.value != want.value) || got.end_written != want.end_written ||
            (want.end_written && got.end != want.end))
            fz::fail(context + describe("parsed", got) + "; " + describe("model", want));
    }
    return 0;
}
