// Quoting of names for diagnostics in the locale's quotation marks. The results live in slots
// owned by this module for the life of the process; slot 0 starts on a static buffer so that
// short names need no allocation, and a slot's buffer only ever grows. errno is preserved.
#include "lib/quotearg.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "lib/gettext.hpp"
#include "lib/localcharset.hpp"
#include "lib/xmalloc.hpp"

quoting_options quote_quoting_options = {locale_quoting_style, 0, {0}, nullptr, nullptr};

namespace {

// Quoting calls for an options record add this bit; the locale style gives it no meaning.
constexpr int QA_ELIDE_NULL_BYTES = 0x01;

struct slotvec {
    std::size_t size;
    char *val;
};

char slot0[256];
struct slotvec slotvec0 = {sizeof slot0, slot0};
struct slotvec *slotvec = &slotvec0;
unsigned int nslots = 1;

// The sink never writes past the buffer but counts every byte, so that the caller learns the
// full length even when the buffer is too small.
struct Sink {
    char *buffer;
    std::size_t buffersize;
    std::size_t len;
};

void store(Sink &out, char c) {
    if (out.len < out.buffersize)
        out.buffer[out.len] = c;
    out.len++;
}

void store_string(Sink &out, const char *s) {
    for (; *s != '\0'; s++)
        store(out, *s);
}

void store_octal(Sink &out, unsigned char c) {
    store(out, '\\');
    store(out, static_cast<char>('0' + (c >> 6)));
    store(out, static_cast<char>('0' + ((c >> 3) & 7)));
    store(out, static_cast<char>('0' + (c & 7)));
}

// The character-set name decides the marks whatever the case of its letters, independently of
// the current locale's own idea of case.
bool ascii_case_equal(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if ('a' <= ca && ca <= 'z')
            ca = static_cast<unsigned char>(ca - 'a' + 'A');
        if ('a' <= cb && cb <= 'z')
            cb = static_cast<unsigned char>(cb - 'a' + 'A');
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

// The letter after the backslash for the bytes that have one.
char escape_letter(unsigned char c) {
    switch (c) {
    case '\a':
        return 'a';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    case '\v':
        return 'v';
    case '\\':
        return '\\';
    default:
        return '\0';
    }
}

bool in_set(const std::uint32_t *set, unsigned char c) {
    return set != nullptr && ((set[c / 32] >> (c % 32)) & 1) != 0;
}

// The embeddings, overrides and isolates of bidirectional text (U+202A to U+202E, U+2066 to
// U+2069): printable to the locale, but they reorder what a terminal shows after them, so that a
// name could be made to read as another. They are escaped as control characters are.
bool is_direction_control(wchar_t w) {
    return (0x202A <= w && w <= 0x202E) || (0x2066 <= w && w <= 0x2069);
}

// Length of the character that starts at arg[i] (at least 1), and whether it is printable.
std::size_t measure_character(const char *arg, std::size_t i, std::size_t argsize,
                              bool *printable) {
    const unsigned char c = static_cast<unsigned char>(arg[i]);
    if (MB_CUR_MAX == 1) {
        *printable = std::isprint(c) != 0;
        return 1;
    }

    std::mbstate_t state{};
    std::size_t m = 0;
    *printable = true;
    do {
        wchar_t w;
        const std::size_t bytes = std::mbrtowc(&w, arg + i + m, argsize - (i + m), &state);
        if (bytes == 0)
            break;
        if (bytes == static_cast<std::size_t>(-1)) {
            *printable = false;
            break;
        }
        if (bytes == static_cast<std::size_t>(-2)) {
            *printable = false;
            m = argsize - i;
            break;
        }
        if (!std::iswprint(static_cast<wint_t>(w)) || is_direction_control(w))
            *printable = false;
        m += bytes;
    } while (!std::mbsinit(&state));

    // An invalid sequence right at the start still has to make progress.
    return m == 0 ? 1 : m;
}

// Stores the character that begins at arg[i], escaped where it must be; returns its length in
// bytes. rq is the closing mark, which is escaped inside the quotes.
std::size_t store_character(Sink &out, const char *arg, std::size_t i, std::size_t argsize,
                            const char *rq, const std::uint32_t *quote_these_too) {
    const unsigned char c = static_cast<unsigned char>(arg[i]);
    const std::size_t rq_len = std::strlen(rq);
    const bool is_right_quote =
        rq_len != 0 && rq_len <= argsize - i && std::memcmp(arg + i, rq, rq_len) == 0;
    const char letter = escape_letter(c);
    if (letter != '\0') {
        store(out, '\\');
        store(out, letter);
        return 1;
    }
    if (c == '\0') {
        // Only a caller that passes an explicit size gets here; the byte stays visible.
        store_octal(out, c);
        return 1;
    }
    if (32 <= c && c <= 126 && c != '@') {
        if (is_right_quote || in_set(quote_these_too, c))
            store(out, '\\');
        store(out, static_cast<char>(c));
        return 1;
    }
    bool printable;
    const std::size_t m = measure_character(arg, i, argsize, &printable);
    if (!printable) {
        for (std::size_t k = 0; k < m; k++)
            store_octal(out, static_cast<unsigned char>(arg[i + k]));
        return m;
    }
    if (is_right_quote)
        store(out, '\\');
    for (std::size_t k = 0; k < m; k++)
        store(out, arg[i + k]);
    return m;
}

} // namespace

quoting_options quoting_options_from_style(quoting_style style) {
    quoting_options o = {style, 0, {0}, nullptr, nullptr};
    return o;
}

const char *gettext_quote(const char *msgid, quoting_style s) {
    (void)s;
    const char *translation = gettext(msgid);
    // gettext hands back msgid itself when the catalogue has nothing for it.
    if (translation != msgid)
        return translation;

    const bool left = msgid[0] == '`';
    const char *locale_code = locale_charset();
    if (ascii_case_equal(locale_code, "UTF-8"))
        return left ? "\xe2\x80\x98" : "\xe2\x80\x99";
    if (ascii_case_equal(locale_code, "GB18030"))
        return left ? "\xa1\xae" : "\xa1\xaf";
    return "'";
}

std::size_t quotearg_buffer_restyled(char *buffer, std::size_t buffersize, const char *arg,
                                     std::size_t argsize, quoting_style style, int flags,
                                     const std::uint32_t *quote_these_too, const char *left_quote,
                                     const char *right_quote) {
    // The locale style takes its marks from the catalogue or the character set, never from the
    // record, and has no use for the flags.
    (void)flags;
    (void)left_quote;
    (void)right_quote;

    Sink out = {buffer, buffersize, 0};
    const char *lq = gettext_quote("`", style);
    const char *rq = gettext_quote("'", style);
    if (argsize == SIZE_MAX)
        argsize = std::strlen(arg);

    store_string(out, lq);
    for (std::size_t i = 0; i < argsize;)
        i += store_character(out, arg, i, argsize, rq, quote_these_too);
    store_string(out, rq);

    if (out.len < buffersize)
        buffer[out.len] = '\0';
    return out.len;
}

char *quotearg_n_options(int n, const char *arg, std::size_t argsize,
                         const quoting_options *options) {
    const int e = errno;
    if (n < 0)
        std::abort();

    if (nslots <= static_cast<unsigned int>(n)) {
        const bool preallocated = slotvec == &slotvec0;
        const std::size_t n1 = static_cast<std::size_t>(n) + 1;
        if (SIZE_MAX / sizeof(struct slotvec) < n1)
            xalloc_die();
        struct slotvec *sv = static_cast<struct slotvec *>(
            preallocated ? xmalloc(n1 * sizeof *sv) : xrealloc(slotvec, n1 * sizeof *sv));
        // Slot 0 keeps the static buffer when the array leaves the static storage.
        if (preallocated)
            sv[0] = slotvec0;
        for (std::size_t k = nslots; k < n1; k++)
            sv[k] = {0, nullptr};
        slotvec = sv;
        nslots = static_cast<unsigned int>(n1);
    }

    std::size_t size = slotvec[n].size;
    char *val = slotvec[n].val;
    const int flags = options->flags | QA_ELIDE_NULL_BYTES;
    const std::size_t qsize = quotearg_buffer_restyled(val, size, arg, argsize, options->style,
                                                       flags, options->quote_these_too,
                                                       options->left_quote, options->right_quote);
    if (size <= qsize) {
        slotvec[n].size = size = qsize + 1;
        if (val != slot0)
            std::free(val);
        slotvec[n].val = val = xcharalloc(size);
        quotearg_buffer_restyled(val, size, arg, argsize, options->style, flags,
                                 options->quote_these_too, options->left_quote,
                                 options->right_quote);
    }

    errno = e;
    return val;
}

char *quotearg_n_style(int n, quoting_style style, const char *arg) {
    const quoting_options o = quoting_options_from_style(style);
    return quotearg_n_options(n, arg, SIZE_MAX, &o);
}

const char *quote_n_mem(int n, const char *arg, std::size_t argsize) {
    return quotearg_n_options(n, arg, argsize, &quote_quoting_options);
}

const char *quote_n(int n, const char *arg) {
    return quote_n_mem(n, arg, SIZE_MAX);
}

const char *quote(const char *arg) {
    return quote_n(0, arg);
}

namespace {

// Whether a terminal could be steered by the bytes of name, or could show them as something they
// are not: a control character, a direction control, a sequence that does not decode, or one
// that is cut off by the end (a stateful encoding left in a shifted state counts as cut off).
bool unsafe_to_show(const char *name) {
    std::size_t len = std::strlen(name);
    std::mbstate_t state{};
    while (len > 0) {
        wchar_t wc;
        const std::size_t n = std::mbrtowc(&wc, name, len, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2))
            return true;
        if (std::iswcntrl(static_cast<wint_t>(wc)) || is_direction_control(wc))
            return true;
        name += n;
        len -= n;
    }
    return std::mbsinit(&state) == 0;
}

} // namespace

const char *quote_n_if_unsafe(int n, const char *name) {
    const int e = errno;
    const char *shown = unsafe_to_show(name) ? quote_n(n, name) : name;
    errno = e;
    return shown;
}

const char *quote_if_unsafe(const char *name) {
    return quote_n_if_unsafe(0, name);
}
