// The run settings, with their values from program load.
#include "src/vorn/vorn.hpp"

Run_settings settings;
