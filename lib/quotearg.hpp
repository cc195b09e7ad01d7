// Quoting of names for diagnostics: the locale's quotation marks, with control characters (the
// direction controls of bidirectional text among them), backslashes, undecodable bytes and the
// closing mark escaped, so that a name always gives a one-line message from which its bytes can
// be read back. errno is preserved by every call.
#pragma once

#include <cstddef>
#include <cstdint>

enum quoting_style {
    locale_quoting_style,
};

struct quoting_options {
    quoting_style style;
    int flags;
    std::uint32_t quote_these_too[8];
    const char *left_quote;
    const char *right_quote;
};

extern quoting_options quote_quoting_options;

quoting_options quoting_options_from_style(quoting_style style);

// The result lives in slot n until the next call for that slot.
const char *quote(const char *arg);
const char *quote_n(int n, const char *arg);
const char *quote_n_mem(int n, const char *arg, std::size_t argsize);
char *quotearg_n_style(int n, quoting_style style, const char *arg);

// For messages that show a name or argument as given: name itself when every character of it
// decodes in the locale and none is a control character or a direction control, so that ordinary
// names read exactly as typed; otherwise quote_n(n, name), which can neither move the cursor nor
// end the line. The quoted form lives in slot n like any other; errno is preserved.
const char *quote_n_if_unsafe(int n, const char *name);
// quote_n_if_unsafe in slot 0.
const char *quote_if_unsafe(const char *name);
char *quotearg_n_options(int n, const char *arg, std::size_t argsize,
                         const quoting_options *options);

// Writes as much of the quoted form as fits into buffer and returns its full length (without
// the NUL). argsize SIZE_MAX means arg is NUL-terminated.
std::size_t quotearg_buffer_restyled(char *buffer, std::size_t buffersize, const char *arg,
                                     std::size_t argsize, quoting_style style, int flags,
                                     const std::uint32_t *quote_these_too, const char *left_quote,
                                     const char *right_quote);

// The left mark for msgid "`", the right mark for msgid "'".
const char *gettext_quote(const char *msgid, quoting_style s);
