// The call handlers of the module's two routines and the module's exception
// class, which the handlers raise.
#pragma once

#include "fortranobject.h"

// eam.error: made at import, kept here, never entered into the namespace.
extern PyObject* eam_error;

// eam.force_eam(box, r, ndim=len(r)) -> (f, u).  Returns a new tuple, or
// NULL with an exception set; every failure leaves the state blocks as they
// were.
PyObject* f2py_rout_eam_force_eam(PyObject* capi_self, PyObject* capi_args, PyObject* capi_keywds,
                                  f2py_void_func f2py_func);

// eam.eamh2cu() -> None: the evaluation on the state blocks as they stand,
// after checking them.  Returns None, or NULL with an exception set.
PyObject* f2py_rout_eam_eamh2cu(PyObject* capi_self, PyObject* capi_args, PyObject* capi_keywds,
                                f2py_void_func f2py_func);
