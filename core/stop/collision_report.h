// The stop on two atoms at the same place.
#pragma once

#include <cstddef>

// Formats the report line (without its line feed) into `out`:
//   columns  1-30  "    Collision between atoms:  "
//            31-40 the two atom numbers, five columns each
//            41-52 " " and " at time:  "
//            53-65 `time` in a 13-column general field with 6 significant digits
void format_collision_line(int i, int j, double time, char* out, size_t outlen);

// Writes the report for atoms i and j to standard output and ends the process
// with a non-zero status: a collision is a failure of the run.
[[noreturn]] void collision_stop(int i, int j);
