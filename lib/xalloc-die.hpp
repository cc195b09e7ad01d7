// The single ending of every allocation failure.
#pragma once

// Reports "memory exhausted" and exits with exit_failure.
[[noreturn]] void xalloc_die();
