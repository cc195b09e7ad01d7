// Every stage's declarations in one include, for the tests and benchmarks that drive several
// stages. The program's own files include the headers they need one by one.
#pragma once

#include "src/vorn/copy.hpp"
#include "src/vorn/first-output.hpp"
#include "src/vorn/follow.hpp"
#include "src/vorn/options.hpp"
#include "src/vorn/pass-over.hpp"
#include "src/vorn/read-ahead.hpp"
#include "src/vorn/record.hpp"
#include "src/vorn/reopen.hpp"
#include "src/vorn/seekable.hpp"
#include "src/vorn/settings.hpp"
#include "src/vorn/start.hpp"
#include "src/vorn/stream.hpp"
#include "src/vorn/usage.hpp"
#include "src/vorn/wait.hpp"
#include "src/vorn/watches.hpp"
#include "src/vorn/write.hpp"
