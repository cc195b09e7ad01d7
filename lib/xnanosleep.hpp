// Sleeping for an interval in seconds, restarted in full when a signal interrupts it.
#pragma once

// 0 after sleeping; -1 with errno set when sleeping failed.
[[nodiscard]] int xnanosleep(double seconds);
