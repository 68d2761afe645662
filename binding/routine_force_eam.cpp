// eam.force_eam(box, r, ndim=len(r)) -> (f, u): forces and energy of one
// configuration of ndim/3 atoms, the last two of them H, the others Cu.
//
// Everything that can go wrong is found before the native driver runs, so a
// failed call leaves the state blocks exactly as they were.  Besides the
// argument conversion this means the checks the driver itself does not make:
// ndim must fit the blocks (6..1500 coordinates: two H atoms at least, at
// most 500 atoms), the coordinates must be finite and the box lengths not
// negative and not NaN.  (Coordinates after the last whole atom belong
// to no atom and may hold anything.)
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "array_conversion.h"
#include "state/all_finite.h"
#include "state/combig.h"
#include "int_from_pyobj.h"
#include "routines.h"

namespace {

typedef void (*force_eam_func)(const int32_t* ndim, const double* box, const double* r, double* f, double* u);

constexpr int ndim_min = 6;  // two H atoms

// Raises eam.error for an ndim outside 6..maxcoo; `value` is the number as
// given (an exact int, possibly beyond 64 bits).  Always returns -1.
int refuse_ndim(PyObject* value) {
    PyErr_Format(eam_error, "force_eam: ndim=%S is outside the range %d..%d (two H atoms at least, at most %d atoms)",
                 value, ndim_min, maxcoo, maxatoms);
    return -1;
}

// Narrows the exact int `value` to a signed 32-bit ndim.  Returns 0, or -1
// with eam.error naming the value when it does not fit.
int narrow_ndim(PyObject* value, int32_t* ndim) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return -1;
    if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) return refuse_ndim(value);
    *ndim = static_cast<int32_t>(v);
    return 0;
}

// The shortest text that reads back as x ("-2.0", "nan", "inf").  Returns
// a PyMem buffer, or NULL with an exception set.
char* double_text(double x) { return PyOS_double_to_string(x, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr); }

// Raises eam.error with fmt, which holds one %d (the index) and one %s (the
// value).  Always returns -1.
int refuse_value(const char* fmt, int index, double x) {
    char* text = double_text(x);
    if (text == nullptr) return -1;
    PyErr_Format(eam_error, fmt, index, text);
    PyMem_Free(text);
    return -1;
}

// Box lengths at least 0 (0 and +inf leave an axis open), the
// coordinates of the ndim/3 atoms finite.  The one or two coordinates after
// the last whole atom belong to no atom: the driver copies them and gives
// them force 0, so any value is accepted there.  Returns 0, or -1 with
// eam.error naming the argument, the index and the value.
int check_geometry(const double* box, const double* r, int32_t ndim) {
    for (int k = 0; k < 3; ++k)
        if (!(box[k] >= 0.0))
            return refuse_value("force_eam: box[%d] = %s must be >= 0 (0 or inf: an open axis)", k, box[k]);
    const int32_t atom_coordinates = 3 * (ndim / 3);
    if (eam_all_finite(r, atom_coordinates)) return 0;
    for (int32_t k = 0; k < atom_coordinates; ++k)
        if (!std::isfinite(r[k])) return refuse_value("force_eam: r[%d] = %s is not finite", k, r[k]);
    return 0;
}

}  // namespace

PyObject* f2py_rout_eam_force_eam(PyObject* /*capi_self*/, PyObject* capi_args, PyObject* capi_keywds,
                                  f2py_void_func f2py_func) {
    PyObject* capi_buildvalue = nullptr;
    static char kw_box[] = "box", kw_r[] = "r", kw_ndim[] = "ndim";
    static char* capi_kwlist[] = {kw_box, kw_r, kw_ndim, nullptr};
    PyObject* box_capi = Py_None;
    PyObject* r_capi = Py_None;
    PyObject* ndim_capi = Py_None;
    PyObject* ndim_value = nullptr;  // ndim as an exact int, before narrowing
    PyArrayObject* capi_box_as_array = nullptr;
    PyArrayObject* capi_r_as_array = nullptr;
    PyArrayObject* capi_u_as_array = nullptr;
    PyArrayObject* capi_f_as_array = nullptr;
    npy_intp box_dims[1] = {3};
    npy_intp r_dims[1] = {-1};  // free: settled by the conversion
    npy_intp u_dims[1] = {1};
    npy_intp f_dims[1] = {-1};
    int32_t ndim = 0;
    npy_intp len_r = 0;

    // The usual call, force_eam(box, r) or force_eam(box, r, ndim), takes
    // its arguments straight from the tuple; keywords and wrong counts go
    // through the general parser, which gives the messages.
    if ((capi_keywds == nullptr || PyDict_GET_SIZE(capi_keywds) == 0) && PyTuple_GET_SIZE(capi_args) >= 2 &&
        PyTuple_GET_SIZE(capi_args) <= 3) {
        box_capi = PyTuple_GET_ITEM(capi_args, 0);
        r_capi = PyTuple_GET_ITEM(capi_args, 1);
        if (PyTuple_GET_SIZE(capi_args) == 3) ndim_capi = PyTuple_GET_ITEM(capi_args, 2);
    } else if (!PyArg_ParseTupleAndKeywords(capi_args, capi_keywds, "OO|O:eam.force_eam", capi_kwlist, &box_capi,
                                            &r_capi, &ndim_capi))
        goto done;

    capi_box_as_array = array_from_pyobj(NPY_DOUBLE, box_dims, 1, F2PY_INTENT_IN, box_capi);
    if (capi_box_as_array == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(eam_error, "failed in converting 1st argument `box' of eam.force_eam to C/Fortran array");
        goto done;
    }
    capi_r_as_array = array_from_pyobj(NPY_DOUBLE, r_dims, 1, F2PY_INTENT_IN, r_capi);
    if (capi_r_as_array == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(eam_error, "failed in converting 2nd argument `r' of eam.force_eam to C/Fortran array");
        goto done;
    }
    len_r = r_dims[0];
    capi_u_as_array = array_from_pyobj(NPY_DOUBLE, u_dims, 1, F2PY_INTENT_HIDE, Py_None);
    if (capi_u_as_array == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(eam_error, "failed in converting hidden `u' of eam.force_eam to C/Fortran array");
        goto done;
    }

    // ndim: len(r) when absent, else the argument; never narrowed silently.
    if (ndim_capi == Py_None)
        ndim_value = PyLong_FromSsize_t(len_r);
    else if (!int_from_pyobj(&ndim_value, ndim_capi, "eam.force_eam() 1st keyword (ndim) can't be converted to int",
                             eam_error))
        goto done;
    if (ndim_value == nullptr || narrow_ndim(ndim_value, &ndim) < 0) goto done;

    if (!(len_r >= ndim)) {
        char errstring[256];
        std::snprintf(errstring, sizeof errstring, "%s: force_eam:ndim=%d", "(len(r)>=ndim) failed for 1st keyword ndim",
                      ndim);
        PyErr_SetString(eam_error, errstring);
        goto done;
    }
    f_dims[0] = ndim;
    capi_f_as_array = array_from_pyobj(NPY_DOUBLE, f_dims, 1, F2PY_INTENT_HIDE, Py_None);
    if (capi_f_as_array == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(eam_error, "failed in converting hidden `f' of eam.force_eam to C/Fortran array");
        goto done;
    }

    // The driver indexes the blocks with ndim and ndim/3 unchecked.
    if (ndim < ndim_min || ndim > maxcoo) {
        refuse_ndim(ndim_value);
        goto done;
    }
    if (check_geometry(static_cast<const double*>(PyArray_DATA(capi_box_as_array)),
                       static_cast<const double*>(PyArray_DATA(capi_r_as_array)), ndim) < 0)
        goto done;

    // The interpreter lock stays held: calls from several threads run one
    // after another, and no Python code touches the blocks meanwhile.
    reinterpret_cast<force_eam_func>(f2py_func)(&ndim, static_cast<const double*>(PyArray_DATA(capi_box_as_array)),
                                                static_cast<const double*>(PyArray_DATA(capi_r_as_array)),
                                                static_cast<double*>(PyArray_DATA(capi_f_as_array)),
                                                static_cast<double*>(PyArray_DATA(capi_u_as_array)));
    if (PyErr_Occurred()) goto done;

    capi_buildvalue = PyTuple_Pack(2, capi_f_as_array, capi_u_as_array);
done:
    Py_XDECREF(capi_f_as_array);
    Py_XDECREF(capi_u_as_array);
    Py_XDECREF(capi_r_as_array);
    Py_XDECREF(capi_box_as_array);
    Py_XDECREF(ndim_value);
    assert((capi_buildvalue == nullptr) == (PyErr_Occurred() != nullptr));
    return capi_buildvalue;
}
