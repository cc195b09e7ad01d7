#include "lib/offtostr.hpp"

char *offtostr(off_t i, char *buf) {
    char *p = buf + OFFTOSTR_BUFSIZE - 1;
    *p = '\0';
    if (i < 0) {
        // Digits from non-positive remainders, so that the most negative value needs no negation.
        do
            *--p = static_cast<char>('0' - i % 10);
        while ((i /= 10) != 0);
        *--p = '-';
    } else {
        do
            *--p = static_cast<char>('0' + i % 10);
        while ((i /= 10) != 0);
    }
    return p;
}
