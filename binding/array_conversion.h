// Conversion of a call argument or an assigned value to a NumPy array of a
// given element type and shape, and creation of the hidden output arrays.
#pragma once

#include <cstddef>

#include "numpy_api.h"

// Intent of an array: an input that is read and never written, or a hidden
// output that the call makes itself (zero-filled) and hands to the caller.
enum {
    F2PY_INTENT_IN = 1,
    F2PY_INTENT_HIDE = 2,
};

// Returns a new reference to a column-major array of elements `type_num`
// with `rank` axes, or NULL.
//
// F2PY_INTENT_IN: `obj` is converted.  A NumPy array that already has the
// element type in native byte order and is column-major contiguous, aligned
// and writeable is returned itself, without a copy; any other array is copied
// with NumPy's casting, any other object converted with forced casting.  The
// result then passes the shape check against `dims`: for rank 0 it must hold
// exactly one element; for rank 1 and dims[0] >= 0 exactly dims[0] elements
// along one axis (further axes of extent 1); for rank 1 and dims[0] == -1 any
// array is taken and dims[0] receives its element count.  A refusal writes one
// diagnostic line to standard error (and, when `diag` is not NULL, the same
// text without the line feed into diag[0..diaglen)) and returns NULL WITHOUT
// setting an exception; a NumPy error while converting returns NULL with
// NumPy's exception set.
//
// F2PY_INTENT_HIDE: `obj` is ignored; a new zero-filled array of extents
// dims[0..rank) is made.  An extent <= 0 raises ValueError.
PyArrayObject* array_from_pyobj(int type_num, npy_intp* dims, int rank, int intent, PyObject* obj,
                                char* diag = nullptr, size_t diaglen = 0);
