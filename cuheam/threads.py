"""How many threads the module's fast evaluation may use.

The evaluation's results are the same bits for every thread count: threads
screen chunks of the pair list and evaluate the pair and density functions
of their pairs, and every sum is formed on the calling thread in the one
visiting order.  The default is one
thread (or the environment variable ``EAM_NUM_THREADS``, read when ``eam`` is
imported), because users often run many processes at once (i-PI clients,
independent trajectories), where threads in every process only compete for
the cores.  Configurations of fewer than 16,384 listed pairs (about 180
atoms) always stay on the calling thread.  The worker threads
are made once, when a call first needs them, and live as long as the process;
a child made by ``fork`` makes its own.
"""

from __future__ import annotations

import ctypes
import operator

from cuheam.blocks import _lib

MAX_THREADS = 256

_lib.eam_set_num_threads.argtypes = (ctypes.c_int,)
_lib.eam_set_num_threads.restype = ctypes.c_int
_lib.eam_get_num_threads.argtypes = ()
_lib.eam_get_num_threads.restype = ctypes.c_int


def set_num_threads(n):
    """Let the evaluation use ``n`` threads (1 to 256), the calling one included."""
    try:
        count = operator.index(n)
    except TypeError:
        raise TypeError(f"set_num_threads: n must be an integer, not {type(n).__name__}") from None
    if not 1 <= count <= MAX_THREADS:
        raise ValueError(f"set_num_threads: n must be from 1 to {MAX_THREADS}, got {count}")
    _lib.eam_set_num_threads(count)


def get_num_threads():
    """The number of threads the evaluation may use."""
    return _lib.eam_get_num_threads()
