// The attribute tables of the four state blocks, made from state/blocks.def:
// one FortranDataDef per field, in the block's field order, each holding its
// field's address and ended by an entry without a name.
#pragma once

#include <string>

#include "fortranobject.h"

// A block's name and its table (f2py_eam_def, f2py_counters_def, ...), for
// the four blocks in module order: eam, counters, eamdblexp, cutoff_values.
struct StateBlockTable {
    const char* name;
    FortranDataDef* defs;
};
extern const StateBlockTable state_block_tables[4];

// The block lines of the module docstring, one per block in module order:
// "  /eam/ pl(3),utot,ra(1500),...\n", an array field with its extent.
// May throw std::bad_alloc.
std::string state_block_doc_lines();
