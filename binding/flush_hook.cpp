// A fatal stop of the core (collision, unreadable pot.par) ends the process
// with exit(), which never returns to the interpreter: whatever a Python
// program printed but had not yet flushed would be lost, and the stop's own
// message would appear before output that was written earlier.  The core
// calls this hook first.
#include "flush_hook.h"

#include "error_stash.h"

namespace {
// Calls obj.flush() on sys.<name> if that stream is set; clears any error.
void flush_stream(const char* name) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (stream == nullptr || stream == Py_None) return;
    Py_INCREF(stream);  // flush() may rebind sys.<name>
    PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
    Py_XDECREF(r);
    Py_DECREF(stream);
    PyErr_Clear();
}
}  // namespace

extern "C" void eam_flush_python_output(void) {
    if (!Py_IsInitialized()) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    ErrorStash pending;
    pending.save();
    flush_stream("stdout");
    flush_stream("stderr");
    pending.restore();
    PyGILState_Release(gil);
}
