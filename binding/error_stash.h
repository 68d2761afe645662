// Keeping a pending Python exception aside while other C-API calls run.
#pragma once

#include <Python.h>

// save() takes the pending exception (if any) out of the error indicator;
// restore() puts it back, replacing whatever is pending then.
struct ErrorStash {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc = nullptr;
    void save() { exc = PyErr_GetRaisedException(); }
    void restore() {
        PyErr_SetRaisedException(exc);
        exc = nullptr;
    }
    void drop() { Py_CLEAR(exc); }
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    void save() { PyErr_Fetch(&type, &value, &traceback); }
    void restore() {
        PyErr_Restore(type, value, traceback);
        type = value = traceback = nullptr;
    }
    void drop() {
        Py_CLEAR(type);
        Py_CLEAR(value);
        Py_CLEAR(traceback);
    }
#endif
};
