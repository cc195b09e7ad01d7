// The version string of the program.
#pragma once

extern const char Version[];
