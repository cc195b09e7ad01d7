// The status with which the support library ends the process on failure.
#pragma once

extern int exit_failure;
