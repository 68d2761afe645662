// Temporary module entry so that the shared object imports while the binding
// is written; replaced by the real module initialisation.
#include <Python.h>

static PyModuleDef eam_moduledef = {PyModuleDef_HEAD_INIT, "eam", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit_eam(void) { return PyModule_Create(&eam_moduledef); }
