// Conversion of an integer argument given as any Python object.
#pragma once

#include "numpy_api.h"

// Turns obj into an exact Python int by the ladder: an int (bool and other
// subclasses included) as it is; else int(obj); else, for a complex, the same
// rules on its `real`; else, for a sequence that is not text, on its first
// item.  Returns 1 with a new reference in *value; 0 with an exception set,
// whose text is `errmess` and whose type is that of the failure met last
// (TypeError, ValueError, IndexError, ...), or `error` when none was pending.
// The value is not narrowed here: the caller checks its range.
int int_from_pyobj(PyObject** value, PyObject* obj, const char* errmess, PyObject* error);
