// The check of the state blocks against everything the evaluation relies on
// (state_check.cpp).
#pragma once

#include "export.h"

extern "C" {

// Checks the state blocks against everything eamh2cu relies on (counts
// within the limits, every atom number reached within 1..natoms, box lengths
// at least 0, 0 or +inf meaning an open axis, coordinates of the listed
// atoms finite).
// Returns 0 when the state is valid; otherwise 1, with a message naming the
// field, the value and the limit in msg (NUL-terminated, at most msglen bytes).
EAM_EXPORT int eam_check_state(char* msg, int msglen);

}  // extern "C"
