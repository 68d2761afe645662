// The configuration block `eam` and the limits maxatoms and maxcoo, for the
// evaluation, the driver, the state check and the binding.  All four blocks
// are made from the one list in state/blocks.def; this name is kept for the
// routines that work on the configuration.
#pragma once

#include "state/state_blocks.h"
