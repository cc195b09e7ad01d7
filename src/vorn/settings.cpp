// The run settings, with their values from program load.
#include "src/vorn/settings.hpp"

namespace {

Run_settings the_settings;

} // namespace

const Run_settings &settings = the_settings;

Run_settings &writable_settings() {
    return the_settings;
}
