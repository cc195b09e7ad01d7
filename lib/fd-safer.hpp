// Moving a descriptor off 0, 1 and 2.
#pragma once

// For 0, 1 or 2: returns a duplicate of at least 3 and closes fd (keeping the duplication's
// errno); any other value is returned unchanged.
int fd_safer(int fd);
