// Argument conversion for the routines and for field assignment, and the
// hidden output arrays of a call.
//
// Every array handed to native code is column-major (Fortran order): for a
// one-axis array that is plain contiguity, and a multi-axis value reaches the
// native side with its first index running fastest.
#include "array_conversion.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// "(2, 3)" for the shape of arr, "()" for a zero-dimensional array.
std::string shape_text(PyArrayObject* arr) {
    std::string s = "(";
    const int nd = PyArray_NDIM(arr);
    for (int k = 0; k < nd; ++k) {
        if (k) s += ", ";
        s += std::to_string(static_cast<long long>(PyArray_DIM(arr, k)));
    }
    if (nd == 1) s += ",";
    return s + ")";
}

// Reports a refused shape: one line on standard error and the same text in
// diag.  Always returns -1 and sets no exception.
__attribute__((format(printf, 3, 4))) int refuse(char* diag, size_t diaglen, const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "%s\n", line);
    if (diag != nullptr && diaglen > 0) std::snprintf(diag, diaglen, "%s", line);
    return -1;
}

// The shape check of an input: compares arr with the expected rank and
// extents (see array_from_pyobj) and settles a free extent into dims[0].
// Returns 0 when accepted, -1 after reporting a refusal.
int check_shape(PyArrayObject* arr, int rank, npy_intp* dims, char* diag, size_t diaglen) {
    const npy_intp size = PyArray_SIZE(arr);
    if (rank == 0) {
        if (size != 1)
            return refuse(diag, diaglen, "expected a single element but got %lld (shape %s)",
                          static_cast<long long>(size), shape_text(arr).c_str());
        return 0;
    }
    if (rank != 1) return refuse(diag, diaglen, "arrays of rank %d are not supported", rank);
    if (dims[0] < 0) {
        // Free extent: the product of the extents above 1, i.e. the element
        // count (0 for an empty array).
        dims[0] = size;
        return 0;
    }
    int long_axes = 0;
    for (int k = 0; k < PyArray_NDIM(arr); ++k)
        if (PyArray_DIM(arr, k) > 1) ++long_axes;
    if (long_axes > 1)
        return refuse(diag, diaglen, "expected a rank-1 array but got shape %s with %d axes of extent above 1",
                      shape_text(arr).c_str(), long_axes);
    if (size != dims[0])
        return refuse(diag, diaglen, "%d-th dimension must be fixed to %lld but got %lld", 0,
                      static_cast<long long>(dims[0]), static_cast<long long>(size));
    return 0;
}

// True when obj is an array that native code can read in place: the wanted
// element type in native byte order, column-major contiguous, aligned and
// writeable.
bool usable_in_place(PyObject* obj, int type_num) {
    if (!PyArray_Check(obj)) return false;
    PyArrayObject* arr = reinterpret_cast<PyArrayObject*>(obj);
    return PyArray_TYPE(arr) == type_num && PyArray_ISNOTSWAPPED(arr) && PyArray_IS_F_CONTIGUOUS(arr) &&
           PyArray_ISALIGNED(arr) && PyArray_ISWRITEABLE(arr);
}

// obj as a column-major array of type_num, converted with NumPy's casting
// when it is not usable in place.  Returns a new reference, or NULL with
// NumPy's exception set.
PyArrayObject* convert_input(PyObject* obj, int type_num) {
    if (usable_in_place(obj, type_num)) {
        Py_INCREF(obj);
        return reinterpret_cast<PyArrayObject*>(obj);
    }
    PyArray_Descr* descr = PyArray_DescrFromType(type_num);  // stolen below
    if (descr == nullptr) return nullptr;
    if (PyArray_Check(obj))
        return reinterpret_cast<PyArrayObject*>(
            PyArray_FromArray(reinterpret_cast<PyArrayObject*>(obj), descr,
                              NPY_ARRAY_FARRAY | NPY_ARRAY_ENSURECOPY | NPY_ARRAY_FORCECAST));
    return reinterpret_cast<PyArrayObject*>(
        PyArray_FromAny(obj, descr, 0, 0, NPY_ARRAY_FARRAY | NPY_ARRAY_FORCECAST | NPY_ARRAY_ENSUREARRAY, nullptr));
}

// A new zero-filled column-major array of extents dims[0..rank).  Returns a
// new reference, or NULL with ValueError when an extent is not positive.
PyArrayObject* hidden_array(int type_num, npy_intp* dims, int rank) {
    for (int k = 0; k < rank; ++k) {
        if (dims[k] > 0) continue;
        std::string msg = "failed to create intent(cache|hide)|optional array-- must have defined dimensions but got (";
        for (int j = 0; j < rank; ++j) msg += std::to_string(static_cast<long long>(dims[j])) + ",";
        msg += ")";
        PyErr_SetString(PyExc_ValueError, msg.c_str());
        return nullptr;
    }
    return reinterpret_cast<PyArrayObject*>(PyArray_ZEROS(rank, dims, type_num, 1));
}

}  // namespace

PyArrayObject* array_from_pyobj(int type_num, npy_intp* dims, int rank, int intent, PyObject* obj, char* diag,
                                size_t diaglen) {
    if (intent & F2PY_INTENT_HIDE) return hidden_array(type_num, dims, rank);
    PyArrayObject* arr = convert_input(obj, type_num);
    if (arr == nullptr) return nullptr;
    if (check_shape(arr, rank, dims, diag, diaglen) < 0) Py_CLEAR(arr);
    return arr;
}
