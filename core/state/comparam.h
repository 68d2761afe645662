// The parameter blocks counters, eamdblexp and cutoff_values, for every
// routine of the potential.  All four blocks are made from the one list in
// state/blocks.def; this name is kept for the routines that read only the
// parameters.
#pragma once

#include "state/state_blocks.h"
