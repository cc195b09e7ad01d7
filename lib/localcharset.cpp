// The name of the locale's character set, as the platform gives it or as the optional
// charset.alias table renames it. The table is read at most once per process and kept; a
// missing or malformed file is never reported.
#include "lib/localcharset.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.hpp"
#include "lib/open-safer.hpp"

namespace {

constexpr char alias_file_name[] = "charset.alias";

// Pairs of NUL-terminated strings (alias, canonical name), ended by an empty string.
const char *charset_aliases = nullptr;

// Appends the pairs read from fp to the table; false (table dropped) when memory runs out.
bool read_aliases(std::FILE *fp, char **table, std::size_t *table_size) {
    for (;;) {
        int c = std::getc(fp);
        if (c == EOF)
            return true;
        if (c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '#') {
            do
                c = std::getc(fp);
            while (c != EOF && c != '\n');
            if (c == EOF)
                return true;
            continue;
        }
        std::ungetc(c, fp);

        char buf1[50 + 1];
        char buf2[50 + 1];
        if (std::fscanf(fp, "%50s %50s", buf1, buf2) < 2)
            return true;

        const std::size_t l1 = std::strlen(buf1);
        const std::size_t l2 = std::strlen(buf2);
        // Room for both strings with their NULs, and for the final empty string.
        const std::size_t new_size = *table_size + l1 + 1 + l2 + 1;
        char *grown = static_cast<char *>(std::realloc(*table, new_size + 1));
        if (grown == nullptr) {
            std::free(*table);
            *table = nullptr;
            *table_size = 0;
            return false;
        }
        std::memcpy(grown + *table_size, buf1, l1 + 1);
        std::memcpy(grown + *table_size + l1 + 1, buf2, l2 + 1);
        *table = grown;
        *table_size = new_size;
    }
}

const char *get_charset_aliases() {
    if (charset_aliases != nullptr)
        return charset_aliases;

    const char *table_result = "";
    const char *dir = std::getenv("CHARSETALIASDIR");
    if (dir == nullptr || dir[0] == '\0')
        dir = CHARSET_ALIAS_DIR;

    const std::size_t dir_len = std::strlen(dir);
    const bool add_slash = dir_len > 0 && dir[dir_len - 1] != '/';
    char *file_name =
        static_cast<char *>(std::malloc(dir_len + add_slash + sizeof alias_file_name));
    if (file_name != nullptr) {
        // The name is completed below, terminating null included.
        std::memcpy(file_name, dir, dir_len); // NOLINT(bugprone-not-null-terminated-result)
        if (add_slash)
            file_name[dir_len] = '/';
        std::memcpy(file_name + dir_len + add_slash, alias_file_name, sizeof alias_file_name);

        const int fd = open_safer(file_name, O_RDONLY | O_CLOEXEC);
        std::free(file_name);
        if (fd >= 0) {
            std::FILE *fp = fdopen(fd, "r");
            if (fp == nullptr) {
                close(fd);
            } else {
                char *table = nullptr;
                std::size_t table_size = 0;
                read_aliases(fp, &table, &table_size);
                std::fclose(fp);
                if (table_size != 0) {
                    table[table_size] = '\0';
                    table_result = table;
                }
            }
        }
    }

    charset_aliases = table_result;
    return charset_aliases;
}

} // namespace

const char *locale_charset() {
    const char *codeset = nl_langinfo(CODESET);
    if (codeset == nullptr)
        codeset = "";

    for (const char *aliases = get_charset_aliases(); *aliases != '\0';
         aliases += std::strlen(aliases) + 1, aliases += std::strlen(aliases) + 1) {
        if (std::strcmp(codeset, aliases) == 0 || (aliases[0] == '*' && aliases[1] == '\0')) {
            codeset = aliases + std::strlen(aliases) + 1;
            break;
        }
    }

    if (codeset[0] == '\0')
        codeset = "ASCII";
    return codeset;
}
