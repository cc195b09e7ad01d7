/*
 * Turns PACKAGE_VERSION into one linkable array.
 */
#include "src/version.hpp"

#include "config.hpp"

// Needs the header's extern: const alone would give internal linkage.
const char Version[] = PACKAGE_VERSION;
