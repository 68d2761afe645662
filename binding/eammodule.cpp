// The module eam: its initialisation and its routine table.
//
// The namespace holds a version marker, the docstring, the two routine
// objects force_eam and eamh2cu and the four state-block objects eam,
// counters, eamdblexp and cutoff_values.  The exception class eam.error is
// kept here and raised by the handlers, but deliberately not entered into the
// namespace: callers catch it as Exception.
#define EAM_NUMPY_IMPORT_HERE
#include "numpy_api.h"

#include <cassert>
#include <new>
#include <string>

#include "block_tables.h"
#include "error_stash.h"
#include "eamroutines.h"
#include "flush_hook.h"
#include "fortranobject.h"
#include "routines.h"

PyObject* eam_error = nullptr;

namespace {

// The module docstring: the two functions, then one line per state block
// listing its fields as the block tables hold them.  Returns a new
// reference, or NULL with an exception set.
PyObject* module_doc() {
    try {
        const std::string doc =
            "This module 'eam' is auto-generated with f2py (version:2).\n"
            "Functions:\n"
            "  f,u = force_eam(box,r,ndim=len(r))\n"
            "  eamh2cu()\n"
            "COMMON blocks:\n" +
            state_block_doc_lines() + ".";
        return PyUnicode_FromStringAndSize(doc.data(), static_cast<Py_ssize_t>(doc.size()));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

const char doc_f2py_rout_eam_force_eam[] =
    "f,u = force_eam(box,r,[ndim])\n"
    "\n"
    "Wrapper for ``force_eam``.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "box : input rank-1 array('d') with bounds (3)\n"
    "r : input rank-1 array('d') with bounds (ndim)\n"
    "\n"
    "Other Parameters\n"
    "----------------\n"
    "ndim : input int, optional\n"
    "    Default: len(r)\n"
    "\n"
    "Returns\n"
    "-------\n"
    "f : rank-1 array('d') with bounds (ndim)\n"
    "u : rank-1 array('d') with bounds (1)";

const char doc_f2py_rout_eam_eamh2cu[] =
    "eamh2cu()\n"
    "\n"
    "Wrapper for ``eamh2cu``.\n";

// The native routine as a table stores it.
template <class F>
char* routine_address(F* routine) {
    return reinterpret_cast<char*>(routine);
}

FortranDataDef f2py_routine_defs[] = {
    {"force_eam", -1, {{-1}}, 0, routine_address(force_eam_), f2py_rout_eam_force_eam, doc_f2py_rout_eam_force_eam},
    {"eamh2cu", -1, {{-1}}, 0, routine_address(eamh2cu_), f2py_rout_eam_eamh2cu, doc_f2py_rout_eam_eamh2cu},
    {nullptr, 0, {{0}}, 0, nullptr, nullptr, nullptr},
};

// The two routines are wrapper objects in the namespace, not methods.
PyMethodDef f2py_module_methods[] = {{nullptr, nullptr, 0, nullptr}};

// All state is process-wide (the static blocks): no per-module state.
PyModuleDef moduledef = {
    PyModuleDef_HEAD_INIT, "eam", nullptr, -1, f2py_module_methods, nullptr, nullptr, nullptr, nullptr,
};

// Enters a new reference under name and drops it.  Returns 0, or -1 with an
// exception set (also when obj is NULL from a failed creation).
int set_new_item(PyObject* dict, const char* name, PyObject* obj) {
    if (obj == nullptr) return -1;
    const int status = PyDict_SetItemString(dict, name, obj);
    Py_DECREF(obj);
    return status;
}

// Enters the object of a state block under its name through the tolerant
// insertion: a block that cannot be made is reported on standard error and
// left out.  Returns 0 (also when left out), or -1 with an exception set
// when the dictionary itself failed.
int set_block(PyObject* dict, const StateBlockTable& block) {
    // The tables hold their fields' addresses already: no init function.
    PyObject* obj = PyFortranObject_New(block.defs, nullptr);
    const int status = F2PyDict_SetItemString(dict, block.name, obj);
    Py_XDECREF(obj);
    return status < 0 && PyErr_Occurred() ? -1 : 0;
}

}  // namespace

PyMODINIT_FUNC PyInit_eam(void) {
    PyObject* result = nullptr;
    PyObject* d = nullptr;
    ErrorStash creation_error;

    PyObject* m = PyModule_Create(&moduledef);
    // A failed creation is reported after NumPy's import step; keep its
    // exception aside meanwhile.
    creation_error.save();

    // NumPy's import step: the function table from the _ARRAY_API capsule,
    // with the ABI, API-feature and byte-order checks against the headers
    // this module was built with.
    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        creation_error.drop();
        goto done;
    }
    creation_error.restore();
    if (PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, "can't initialize module eam (failed to import numpy)");
        goto done;
    }

    d = PyModule_GetDict(m);  // borrowed
    if (set_new_item(d, "__version__", PyBytes_FromString("$Revision: $")) < 0) goto done;
    if (set_new_item(d, "__doc__", module_doc()) < 0) goto done;

    if (eam_error == nullptr) {
        eam_error = PyErr_NewException("eam.error", nullptr, nullptr);
        if (eam_error == nullptr) goto done;
    }

    for (FortranDataDef* def = f2py_routine_defs; def->name != nullptr; ++def)
        if (set_new_item(d, def->name, PyFortranObject_NewAsAttr(def)) < 0) goto done;

    for (const StateBlockTable& block : state_block_tables)
        if (set_block(d, block) < 0) goto done;

    // A fatal stop in the core flushes the user's buffered Python output
    // before the process ends.
    eam_set_flush_hook(eam_flush_python_output);

    result = m;
    m = nullptr;
done:
    Py_XDECREF(m);
    assert((result == nullptr) == (PyErr_Occurred() != nullptr));
    return result;
}
