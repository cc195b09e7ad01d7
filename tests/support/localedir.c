/* Catalogue redirection for black-box tests, loaded with LD_PRELOAD: every bindtextdomain call
 * that sets a directory gets the directory named by VORN_TEST_LOCALEDIR instead, so that the
 * built vorn reads the catalogues compiled into the build tree (or a test's own) without
 * anything being installed. Queries (a null directory) and runs without the variable pass
 * through unchanged. Never linked into vorn. */
#include <dlfcn.h>
#include <libintl.h>
#include <stdlib.h>
#include <unistd.h>

typedef char *bind_fn(const char *, const char *);

char *bindtextdomain(const char *domainname, const char *dirname) {
    static bind_fn *real;
    if (real == NULL) {
        real = (bind_fn *)dlsym(RTLD_NEXT, "bindtextdomain");
        if (real == NULL) {
            /* A test must not pass with the catalogue silently unbound. */
            static const char message[] = "vorn_localedir: no bindtextdomain to call\n";
            (void)!write(2, message, sizeof message - 1);
            _exit(125);
        }
    }
    const char *dir = getenv("VORN_TEST_LOCALEDIR");
    if (dirname != NULL && dir != NULL && dir[0] != '\0')
        dirname = dir;
    return real(domainname, dirname);
}
