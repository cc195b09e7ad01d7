// The helpers of the black-box tests now live in tests/support/ (the case runner and in_dir in
// cases.hpp, expected texts in text.hpp); this header keeps older includes working.
#pragma once

#include "tests/support/cases.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tempdir.hpp"
#include "tests/support/text.hpp"
