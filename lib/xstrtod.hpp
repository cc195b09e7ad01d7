// Checked conversion of a floating-point argument. Reports through its result only.
#pragma once

// Stores the value in *result in every case; true when the text was a number (wholly, when ptr
// is null) and did not overflow. Underflow to zero and NaN are accepted.
[[nodiscard]] bool xstrtod(const char *str, const char **ptr, double *result,
                           double (*convert)(const char *, char **));
