// The four state blocks eam, counters, eamdblexp and cutoff_values, and the
// limits that fix every array extent, as C structs made from the one list in
// state/blocks.def (which also says, per block, who writes it and when).
//
// Each block is one process-wide instance with C linkage, exported as a data
// symbol with a trailing underscore (eam_, counters_, ...) and defined in
// state/state_blocks.cpp, which also checks the layout byte for byte.
#pragma once

#include <cstdint>

#include "export.h"

#define EAM_LIMIT(name, value) constexpr int name = value;
#include "state/blocks.def"

static_assert(sizeof(double) == 8 && sizeof(int32_t) == 4, "IEEE double and 32-bit integer expected");

extern "C" {

#define EAM_BLOCK(block) struct block##_block {
#define EAM_SCALAR(block, field, type) type field;
#define EAM_ARRAY(block, field, type, extent) type field[extent];
#define EAM_END_BLOCK(block) }; EAM_EXPORT extern block##_block block##_;
#include "state/blocks.def"

}  // extern "C"
