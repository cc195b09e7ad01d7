// The exit-handler marker of the tests of routines that end the run now lives beside the
// forked-child runner (tests/support/child.hpp); this header keeps older includes working.
#pragma once

#include "tests/support/child.hpp"

namespace et = vt;
