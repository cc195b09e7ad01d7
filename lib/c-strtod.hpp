// Decimal-to-floating conversion in the "C" numeric locale, whatever the user's locale.
#pragma once

double c_strtod(const char *nptr, char **endptr);
