// Symbol visibility for everything the shared object offers to native callers
// (ctypes, C, Fortran).  The extension is otherwise built with hidden
// visibility, so only what carries this mark is exported.
#pragma once

#if defined(_WIN32)
#define EAM_EXPORT __declspec(dllexport)
#else
#define EAM_EXPORT __attribute__((visibility("default")))
#endif
