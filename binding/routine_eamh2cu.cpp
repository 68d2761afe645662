// eam.eamh2cu(): the energy and forces of whatever the state blocks hold.
//
// The native evaluation indexes its arrays with the counts and atom numbers
// found in the blocks, and a state outside the data model would end the
// process inside it.  The same check the evaluation relies on runs here first,
// so that a bad hand-made configuration becomes eam.error and the blocks stay
// as they were.
//
// Neither is there any use in evaluating a pair before a parameter set is
// loaded: with the cutoff at zero (the blocks start as zeros) no pair
// interacts and the energy and forces come out as zeros, which would look
// like a result.  eamh2cu never reads pot.par itself, so from Python a state
// that lists a pair is refused then, with a message that says how to load
// parameters.  A state without a pair (nothing listed, a lone atom) has its
// result whatever the parameters, and is evaluated.  The native eamh2cu_ is
// left as it is: a zero or negative cutoff is a state it evaluates.
#include <cassert>

#include "eamroutines.h"
#include "evaluation/visiting_order.h"
#include "routines.h"
#include "state/comparam.h"

namespace {

// Whether the valid state lists at least one pair (the evaluation's list).
bool lists_a_pair() { return listed_atoms(eam_, counters_).lists_a_pair(); }

// Raises eam.error when the state lists a pair but no pair can lie inside
// the cutoff (rcut2 zero, negative or NaN).  Returns 0 when parameters are
// loaded or no pair is listed, else -1.
int require_parameters() {
    const double rcut2 = eamdblexp_.rcut2;
    if (rcut2 > 0.0 || !lists_a_pair()) return 0;
    char* text = PyOS_double_to_string(rcut2, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (text == nullptr) return -1;
    PyErr_Format(eam_error,
                 "eamh2cu: no parameters are loaded (eamdblexp.rcut2 = %s, the cutoff is not positive); load them "
                 "with a force_eam call in a working directory holding pot.par, with cuheam.load_parameters(path), "
                 "or by setting the eamdblexp and cutoff_values blocks by hand",
                 text);
    PyMem_Free(text);
    return -1;
}

}  // namespace

PyObject* f2py_rout_eam_eamh2cu(PyObject* /*capi_self*/, PyObject* capi_args, PyObject* capi_keywds,
                                f2py_void_func f2py_func) {
    PyObject* capi_buildvalue = nullptr;
    static char* capi_kwlist[] = {nullptr};
    char msg[512];

    if (!PyArg_ParseTupleAndKeywords(capi_args, capi_keywds, ":eam.eamh2cu", capi_kwlist)) goto done;
    if (eam_check_state(msg, static_cast<int>(sizeof msg)) != 0) {
        PyErr_SetString(eam_error, msg);
        goto done;
    }
    if (require_parameters() < 0) goto done;
    // The interpreter lock stays held: nothing else may touch the blocks.
    f2py_func();
    if (PyErr_Occurred()) goto done;
    capi_buildvalue = Py_None;
    Py_INCREF(capi_buildvalue);
done:
    assert((capi_buildvalue == nullptr) == (PyErr_Occurred() != nullptr));
    return capi_buildvalue;
}
