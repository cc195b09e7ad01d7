// The POSIX conformance level the user asked for through _POSIX2_VERSION.
#pragma once

// 199209 unless _POSIX2_VERSION is wholly a decimal number; clamped to the int range.
int posix2_version();
