// Duplicating a descriptor to one that is at least 3.
#pragma once

int dup_safer(int fd);
