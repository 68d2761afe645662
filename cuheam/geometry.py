"""Geometry helpers shared by the calculator and the ring-polymer interface."""

import numpy as np

__all__ = ["single_shift"]


def single_shift(d, box):
    """The module's minimum-image rule: each component is shifted by at most one box length.

    A component with |d| > L/2 along an axis of length L > 0 becomes
    d (1 - L/|d|), formed exactly as the module forms it, so that a
    coincidence test on the result sees the same numbers as the module's own.
    """
    d = np.array(d, dtype=float)
    for ax in range(3):
        length = box[ax]
        comp = d[..., ax]
        mag = np.abs(comp)
        far = mag > 0.5 * length
        if np.any(far):
            comp[far] = comp[far] * (1.0 - length / mag[far])
    return d
