// Python's buffered output, flushed before the core ends the process.
#pragma once

// Flushes sys.stdout and sys.stderr, ignoring any failure; the error
// indicator is left as it was.  Safe to call with or without the interpreter
// lock held (ctypes callers release it).
extern "C" void eam_flush_python_output(void);
