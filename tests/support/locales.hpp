// Locales the tests need beyond C and C.UTF-8, generated with localedef on first use into a
// directory shared by the test processes of one build (safe when tests run in parallel).
#pragma once

#include <string>

namespace vt {

// Directory to put in LOCPATH; it holds "en_US.UTF-8", "zh_CN.GB18030", "de_DE.UTF-8",
// "fr_FR.UTF-8" and "es_ES.UTF-8".
// Empty when generation failed (the caller then fails its test with the reason).
const std::string &test_locpath();
std::string locale_failure_reason();

} // namespace vt
