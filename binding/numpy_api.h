// One NumPy C-API function table for the whole extension.  Every source file
// of the binding includes NumPy through this header; eammodule.cpp defines
// EAM_NUMPY_IMPORT_HERE before it and so owns the table, which it fills at
// import (NumPy's import step).  The table is hidden like every other symbol
// of the shared object that carries no EAM_EXPORT mark.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL eam_numpy_array_api
#ifndef EAM_NUMPY_IMPORT_HERE
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
