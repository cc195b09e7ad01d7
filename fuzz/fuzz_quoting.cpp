// Quoting in the C locale and in C.UTF-8: the quoted form of any bytes holds no control byte nor
// direction control, is all printable (ASCII in C; valid, printable characters in UTF-8), never
// holds an unescaped closing mark, and decodes back to exactly the bytes given. Also: the length
// that the buffer routine reports, its refusal to write past a short buffer, slot 1 against
// slot 0, and errno.
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.hpp"
#include "lib/quotearg.hpp"

namespace {

struct Marks {
    const char *locale;
    std::string left;
    std::string right;
};

const Marks marks[] = {
    {"C", "'", "'"},
    {"C.UTF-8", "\xe2\x80\x98", "\xe2\x80\x99"},
};

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

bool is_octal(char c) {
    return '0' <= c && c <= '7';
}

// Reads the quoted form back: the marks around it, backslash escapes inside (a letter for the
// usual control characters, three octal digits for any byte, or a backslash before a byte that
// stands for itself). A closing mark inside that has no backslash before it is an error.
bool decode(const std::string &q, const Marks &m, std::string *bytes, std::string *why) {
    if (q.size() < m.left.size() + m.right.size() || q.compare(0, m.left.size(), m.left) != 0 ||
        q.compare(q.size() - m.right.size(), m.right.size(), m.right) != 0) {
        *why = "not between the marks";
        return false;
    }
    const std::string inner = q.substr(m.left.size(), q.size() - m.left.size() - m.right.size());
    bytes->clear();
    for (std::size_t i = 0; i < inner.size();) {
        if (inner.compare(i, m.right.size(), m.right) == 0) {
            *why = "an unescaped closing mark at " + std::to_string(i);
            return false;
        }
        if (inner[i] != '\\') {
            *bytes += inner[i++];
            continue;
        }
        if (++i == inner.size()) {
            *why = "a backslash at the end";
            return false;
        }
        const char e = inner[i];
        static const char letters[] = "abfnrtv";
        static const char values[] = "\a\b\f\n\r\t\v";
        if (const char *l = std::strchr(letters, e); l != nullptr && e != '\0') {
            *bytes += values[l - letters];
            i++;
        } else if (is_octal(e)) {
            if (i + 3 > inner.size() || !is_octal(inner[i + 1]) || !is_octal(inner[i + 2])) {
                *why = "an octal escape without three digits at " + std::to_string(i);
                return false;
            }
            const int v = (e - '0') * 64 + (inner[i + 1] - '0') * 8 + (inner[i + 2] - '0');
            if (v > 255) {
                *why = "an octal escape above 255";
                return false;
            }
            *bytes += static_cast<char>(v);
            i += 3;
        } else {
            // The backslash itself, or a character (the closing mark) that stands for itself.
            *bytes += e;
            i++;
        }
    }
    return true;
}

// In C only printable ASCII; in UTF-8 only valid characters for which iswprint holds, and none
// of the direction controls, which would reorder what a terminal shows.
bool all_printable(const std::string &q, bool utf8, std::string *why) {
    if (!utf8) {
        for (std::size_t i = 0; i < q.size(); i++)
            if (static_cast<unsigned char>(q[i]) < 0x20 ||
                static_cast<unsigned char>(q[i]) > 0x7e) {
                *why = "a byte outside printable ASCII at " + std::to_string(i);
                return false;
            }
        return true;
    }
    std::mbstate_t state{};
    for (std::size_t i = 0; i < q.size();) {
        wchar_t w;
        const std::size_t n = std::mbrtowc(&w, q.data() + i, q.size() - i, &state);
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            *why = "no valid character at " + std::to_string(i);
            return false;
        }
        if (!std::iswprint(static_cast<wint_t>(w))) {
            *why = "an unprintable character at " + std::to_string(i);
            return false;
        }
        if ((0x202A <= w && w <= 0x202E) || (0x2066 <= w && w <= 0x2069)) {
            *why = "a direction control at " + std::to_string(i);
            return false;
        }
        i += n;
    }
    return true;
}

void check_quoted(const std::string &q, const std::string &given, const Marks &m,
                  const std::string &what) {
    // Made only for a report: it costs more than the checks.
    auto context = [&] {
        return what + " in " + m.locale + " of \"" + fz::visible(given) + "\" gave \"" +
               fz::visible(q) + "\": ";
    };
    for (std::size_t i = 0; i < q.size(); i++)
        if (is_control(static_cast<unsigned char>(q[i])))
            fz::fail(context() + "a control byte at " + std::to_string(i));
    std::string why;
    if (!all_printable(q, m.right.size() > 1, &why))
        fz::fail(context() + why);
    std::string back;
    if (!decode(q, m, &back, &why))
        fz::fail(context() + why);
    if (back != given)
        fz::fail(context() + "it reads back as \"" + fz::visible(back) + "\"");
}

// The locale of each set of marks, made once: switching the thread's locale is cheap, and every
// call that quoting makes (gettext, nl_langinfo, MB_CUR_MAX, mbrtowc, iswprint) follows it.
locale_t locale_of(const Marks &m) {
    static locale_t made[2] = {nullptr, nullptr};
    locale_t &l = made[&m == &marks[0] ? 0 : 1];
    if (l == nullptr) {
        l = newlocale(LC_ALL_MASK, m.locale, nullptr);
        if (l == nullptr)
            fz::fail(std::string("locale ") + m.locale + " is not available");
    }
    return l;
}

void check_locale(const std::string &bytes, const Marks &m, std::size_t short_size) {
    uselocale(locale_of(m));

    const std::string as_string = bytes.c_str();
    errno = EDOM;
    const std::string q0 = quote(as_string.c_str());
    if (errno != EDOM)
        fz::fail("quote changed errno");
    check_quoted(q0, as_string, m, "quote");

    errno = ERANGE;
    const std::string q1 = quote_n(1, as_string.c_str());
    if (errno != ERANGE)
        fz::fail("quote_n changed errno");
    if (q1 != q0)
        fz::fail("slot 1 and slot 0 differ for \"" + fz::visible(as_string) + "\"");

    // With an explicit size the null bytes are part of the name.
    const std::string qm = quote_n_mem(1, bytes.data(), bytes.size());
    check_quoted(qm, bytes, m, "quote_n_mem");

    // The buffer routine reports the whole length whatever the buffer, and writes only within
    // it (an exactly sized heap buffer lets the address checker see any byte beyond).
    const std::size_t len = quotearg_buffer_restyled(
        nullptr, 0, bytes.data(), bytes.size(), locale_quoting_style, 0, nullptr, nullptr, nullptr);
    if (len != qm.size())
        fz::fail("quotearg_buffer_restyled reports " + std::to_string(len) + " bytes for a " +
                 std::to_string(qm.size()) + "-byte result");
    const std::size_t n = short_size % (len + 2);
    std::vector<char> buffer(n == 0 ? 1 : n);
    const std::size_t len2 =
        quotearg_buffer_restyled(buffer.data(), n, bytes.data(), bytes.size(), locale_quoting_style,
                                 0, nullptr, nullptr, nullptr);
    if (len2 != len || std::memcmp(buffer.data(), qm.data(), n < len ? n : len) != 0 ||
        (n > len && buffer[len] != '\0'))
        fz::fail("quotearg_buffer_restyled into " + std::to_string(n) + " bytes differs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto short_size = in.ConsumeIntegral<std::uint16_t>();
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    for (const Marks &m : marks)
        check_locale(bytes, m, short_size);
    uselocale(LC_GLOBAL_LOCALE);
    return 0;
}
