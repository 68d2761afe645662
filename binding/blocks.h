// The tables of the four state blocks: one FortranDataDef per field, in the
// block's field order, each ended by an entry without a name.  The init
// functions bind every entry's data to its field's address (through the
// hand-over routines of eam-f2pywrappers); PyFortranObject_New calls them.
#pragma once

#include "fortranobject.h"

extern FortranDataDef f2py_eam_def[];
extern FortranDataDef f2py_counters_def[];
extern FortranDataDef f2py_eamdblexp_def[];
extern FortranDataDef f2py_cutoff_values_def[];

void f2py_init_eam(void);
void f2py_init_counters(void);
void f2py_init_eamdblexp(void);
void f2py_init_cutoff_values(void);
