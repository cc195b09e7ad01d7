// The --version block: name line, copyright, licence paragraph and authors.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

void version_etc_arn(std::FILE *stream, const char *command_name, const char *package,
                     const char *version, const char *const *authors, std::size_t n_authors);
void version_etc_va(std::FILE *stream, const char *command_name, const char *package,
                    const char *version, va_list authors);
// The authors end with a null pointer; at most 10 are used.
void version_etc(std::FILE *stream, const char *command_name, const char *package,
                 const char *version, /* const char *author1, ..., */...) __attribute__((sentinel));
