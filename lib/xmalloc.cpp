// Checked allocation: a null result for a non-zero request ends the process.
#include "lib/xmalloc.hpp"

#include <cstdint>
#include <cstdlib>

void *xmalloc(std::size_t n) {
    void *p = std::malloc(n);
    if (p == nullptr && n != 0)
        xalloc_die();
    return p;
}

void *xnmalloc(std::size_t n, std::size_t s) {
    // Dividing tests the product without forming it; the check of s comes first to avoid dividing
    // by zero.
    if (s != 0 && n > SIZE_MAX / s)
        xalloc_die();
    return xmalloc(n * s);
}

char *xcharalloc(std::size_t n) {
    return static_cast<char *>(xmalloc(n));
}

void *xrealloc(void *p, std::size_t n) {
    // Handled here because C libraries differ on what realloc does with size 0.
    if (n == 0 && p != nullptr) {
        std::free(p);
        return nullptr;
    }
    void *r = std::realloc(p, n);
    if (r == nullptr && n != 0)
        xalloc_die();
    return r;
}
