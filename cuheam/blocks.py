"""The one layer through which cuheam talks to the ``eam`` module's state blocks.

Everything the calculator, the ring polymers and the i-PI driver hand to the
module goes through here:

- the limits, read from the module itself (the extents of its block views);
- the checks of positions, boxes and cells, and the folding of coordinates
  into the periodic box;
- the module's exception class :data:`EamError`;
- the native helpers of the shared object: the parameter-file check and
  loader (``eam_check_potpar``, ``eam_load_potpar``) and the search for two
  atoms at one place (``eam_find_coincident``), which report instead of
  ending the process, and the evaluation with the virial of the pair forces
  (``eamh2cu_virial_``);
- the raw memory of the parameter blocks, which
  :class:`cuheam.potpar.ParameterSet` snapshots and writes back before every
  evaluation;
- :class:`Evaluator`, which writes one configuration (classical Cu atoms and
  H atoms of P images) into the blocks, runs ``eam.eamh2cu()`` and reads the
  energy and the forces back, holding a lock so that cuheam objects used from
  several threads do not interleave their use of the blocks.  A periodic box shorter than twice the cutoff
  radius is replicated to a supercell first, so that the module's single
  minimum-image shift counts every periodic image.

The native helpers are called with the interpreter lock held (``ctypes.PyDLL``),
like the module's own functions, so no other Python thread can touch the
blocks while they run.
"""

from __future__ import annotations

import ctypes
import math
import os
import threading

import numpy as np

import eam

__all__ = [
    "EamError", "MAXATOMS", "MAXCOO", "Evaluator", "LAMMPS_ROUTE", "LOCK",
    "as_box", "as_positions", "box_from_cell", "replication", "wrap",
]

# Limits of the module's fixed arrays: atoms, and coordinates (three per atom).
MAXATOMS = int(eam.eam.iatclass.size)
MAXCOO = int(eam.eam.ra.size)

_AXES = "xyz"
_MSG_LEN = 512

LAMMPS_ROUTE = (
    "for larger systems tabulate the potential for LAMMPS (`cuheam export-setfl`, or cuheam.write_setfl) "
    "and run LAMMPS, or ASE's LAMMPSlib calculator (see docs/lammps.md)"
)


def _module_error_class():
    """The class of the module's own errors (qualified name ``eam.error``).

    The module keeps it out of its namespace; an argument error of
    ``eam.force_eam`` that is raised before the driver runs (ndim larger than
    the coordinate vector) hands it over without touching any block.
    """
    try:
        eam.force_eam(np.zeros(3), np.zeros(6), 7)
    except Exception as exc:  # noqa: BLE001 - the class is what we are after
        return type(exc)
    raise RuntimeError("eam.force_eam accepted ndim = 7 for 6 coordinates; cannot identify eam.error")


EamError = _module_error_class()

# The module's shared object, already loaded by ``import eam``: the same
# process-wide blocks.
_lib = ctypes.PyDLL(eam.__file__)
_lib.eam_check_potpar.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)
_lib.eam_check_potpar.restype = ctypes.c_int
_lib.eam_load_potpar.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int)
_lib.eam_load_potpar.restype = ctypes.c_int
_lib.eam_check_state.argtypes = (ctypes.c_char_p, ctypes.c_int)
_lib.eam_check_state.restype = ctypes.c_int
_lib.eam_find_coincident.argtypes = (ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32))
_lib.eam_find_coincident.restype = ctypes.c_int
_lib.eamh2cu_virial_.argtypes = (ctypes.POINTER(ctypes.c_double),)
_lib.eamh2cu_virial_.restype = None


_POTENTIAL_ROUTINES = ("eamphicucu_", "eamphihcu_", "eamphihh_", "eamfcu_", "eamfh_", "eamrhocu_", "eamrhoh_")


def potential_routines():
    """The seven function routines of the shared object, by name, with their argument types.

    Pair and embedding routines take (x, value, derivative); the density
    routines also take the flag that asks for the derivative.  They read the
    parameter blocks, so they are called like every other helper here, with
    the interpreter lock held.
    """
    pd = ctypes.POINTER(ctypes.c_double)
    out = {}
    for name in _POTENTIAL_ROUTINES:
        fn = getattr(_lib, name)
        fn.argtypes = [pd, pd, pd] + ([ctypes.POINTER(ctypes.c_int32)] if name.startswith("eamrho") else [])
        fn.restype = None
        out[name] = fn
    return out


def check_potpar_file(path):
    """The module's parser on the file at ``path`` (str): None, or the diagnostic text."""
    msg = ctypes.create_string_buffer(_MSG_LEN)
    if _lib.eam_check_potpar(os.fsencode(path), msg, _MSG_LEN) != 0:
        return msg.value.decode("utf-8", "replace")
    return None


def load_potpar_file(path):
    """Load the file at ``path`` into the parameter blocks: None, or the diagnostic (blocks untouched)."""
    msg = ctypes.create_string_buffer(_MSG_LEN)
    if _lib.eam_load_potpar(os.fsencode(path), msg, _MSG_LEN) != 0:
        return msg.value.decode("utf-8", "replace")
    return None


def check_state():
    """The module's check of the configuration blocks: None, or the message naming field, value and limit."""
    msg = ctypes.create_string_buffer(_MSG_LEN)
    if _lib.eam_check_state(msg, _MSG_LEN) != 0:
        return msg.value.decode("utf-8", "replace")
    return None


_hit_i, _hit_j = ctypes.c_int32(), ctypes.c_int32()
_hit_args = (ctypes.byref(_hit_i), ctypes.byref(_hit_j))


def find_coincident():
    """The pair the evaluation would stop on, as two atom numbers (1-based), or None.

    Same pairs, same order, same minimum-image shift and the same test as
    the evaluation's collision stop, on the blocks as they stand.
    """
    found = _lib.eam_find_coincident(*_hit_args)
    if found == 1:
        return _hit_i.value, _hit_j.value
    if found < 0:
        raise ValueError(f"the configuration blocks are inconsistent: {check_state()}")
    return None


class _Span:
    """The memory of one state block, from its first to the end of its last field."""

    def __init__(self, block):
        views = [v for v in vars(block).values() if isinstance(v, np.ndarray)]
        start = min(v.ctypes.data for v in views)
        self.address = start
        self.size = max(v.ctypes.data + v.nbytes for v in views) - start

    def read(self):
        return ctypes.string_at(self.address, self.size)

    def write(self, data):
        ctypes.memmove(self.address, data, self.size)


EAMDBLEXP_SPAN = _Span(eam.eamdblexp)
CUTOFF_VALUES_SPAN = _Span(eam.cutoff_values)
_COUNTERS = _Span(eam.counters)
# The class list with ncoo after it, and natoms, nimrp, nimpo: two stretches
# of the block eam (nim, between them, is no one's to write).
_CLASS_LIST = eam.eam.iatclass.ctypes.data
_CLASS_LIST_SIZE = eam.eam.ncoo.ctypes.data + 4 - _CLASS_LIST
_COUNTS = eam.eam.natoms.ctypes.data
_COUNTS_SIZE = eam.eam.nimpo.ctypes.data + 4 - _COUNTS
assert _CLASS_LIST_SIZE == 4 * (MAXATOMS + 1) and _COUNTS_SIZE == 12, "layout of the block eam"
assert eam.eam.nimrp.ctypes.data == _COUNTS + 4
# One configuration at a time: the blocks are process-wide, and a write, the
# coincidence search, the evaluation and the read-back are separate calls
# between which another thread could run.
LOCK = threading.RLock()
_PL = eam.eam.pl
_RA = eam.eam.ra
_FA = eam.eam.fa
_UTOT = eam.eam.utot


# -- input checks -----------------------------------------------------------


def as_positions(value, name, shape_text="(n, 3)"):
    """Float array of shape (n, 3) with finite entries; ValueError naming ``name`` otherwise."""
    x = np.array(value, dtype=float)
    if x.size == 0:
        x = x.reshape(0, 3)
    if x.ndim != 2 or x.shape[1] != 3:
        raise ValueError(f"{name} must have shape {shape_text}, got {x.shape}")
    finite = np.isfinite(x).all(axis=1)
    if not finite.all():
        k = int(np.argmin(finite))
        raise ValueError(f"{name} holds a coordinate that is not finite (row {k}: {x[k].tolist()})")
    return x


def as_box(value):
    """Three box lengths >= 0, 0 or inf meaning an open axis; ValueError otherwise.

    An infinite length comes back as 0: the module treats the two alike (no
    minimum-image shift along that axis, the same result to the last bit),
    and with 0 the folding and replication here need no special case.
    """
    box = np.array(value, dtype=float)
    if box.shape != (3,):
        raise ValueError(f"box must hold 3 lengths, got shape {box.shape}")
    if not np.all(box >= 0.0):
        raise ValueError(f"box lengths must be >= 0 (0 or inf: open axis), got {box.tolist()}")
    box[np.isinf(box)] = 0.0
    return box


def box_from_cell(cell, pbc, unit="A"):
    """Box lengths of an orthorhombic cell (0 on open axes); ValueError for any other cell.

    ``cell`` is a 3 x 3 matrix whose rows are the cell vectors (ASE's
    convention; i-PI's columns are passed transposed).  Every periodic cell
    vector must be a positive length along its own axis; the vectors of open
    axes do not matter, since the module treats those axes as open.
    """
    cell = np.asarray(cell, dtype=float).reshape(3, 3)
    pbc = np.broadcast_to(np.asarray(pbc, dtype=bool), (3,))
    length = cell.diagonal()
    off = np.abs(cell - np.diag(length)).max(axis=1)
    scale = np.maximum(np.abs(length), 1.0)
    good = np.isfinite(cell).all(axis=1) & (length > 0.0) & (off <= 1e-10 * scale)
    bad = np.nonzero(pbc & ~good)[0]
    if bad.size:
        ax = int(bad[0])
        raise ValueError(
            f"the Cu/H model needs an orthorhombic cell: periodic cell vector {ax} is "
            f"{cell[ax].tolist()} ({unit}), not a positive length along {_AXES[ax]}"
        )
    return np.where(pbc, length, 0.0)


def _fold(x, length, open_entries):
    """Flat coordinates ``x`` folded into [0, L) along the periodic axes (a new array).

    ``length`` holds the box length of every entry of ``x``, 1 for an entry
    along an open axis; those entries (``open_entries``, an index array, or
    None when every axis is periodic) are copied unchanged.  Each coordinate
    becomes x - L floor(x / L).  Flat arrays keep NumPy's inner loops long.
    """
    q = x / length
    np.floor(q, out=q)
    q *= length
    folded = np.subtract(x, q, out=q)
    # floor can give exactly L for a tiny negative coordinate
    np.putmask(folded, folded >= length, 0.0)
    if open_entries is not None:
        folded[open_entries] = x[open_entries]
    return folded


def _fold_plan(box, n):
    """Lengths and open entries of :func:`_fold` for n atoms in ``box``."""
    periodic = box > 0.0
    length = np.tile(np.where(periodic, box, 1.0), n)
    open_entries = None if periodic.all() else np.nonzero(~np.tile(periodic, n))[0]
    return length, open_entries


def wrap(x, box):
    """Coordinates (n, 3) folded into [0, L) along every axis with L > 0 (a new array).

    The module shifts a separation by one box length at most, so every atom
    must lie within one period of every other one.  Coordinates already
    inside are unchanged; translating an atom by a box length changes
    neither the energy nor any force.
    """
    x = np.array(x, dtype=float).reshape(-1, 3)
    box = np.asarray(box, dtype=float)
    if not (box > 0.0).any():
        return x
    return _fold(x.ravel(), *_fold_plan(box, len(x))).reshape(-1, 3)


def replication(box, rcut):
    """Copies of the cell along each axis that make every periodic axis at least twice ``rcut``.

    The module gives every pair one minimum-image separation; that counts
    every periodic image inside the cutoff only when no second image can be
    inside it, i.e. when the box is at least twice the cutoff radius.
    Returns three integers (1 along open axes).
    """
    reps = []
    for length in box:
        if length > 0.0:
            n = max(1, math.ceil(2.0 * rcut / length))
            while n * length < 2.0 * rcut:
                n += 1
            reps.append(n)
        else:
            reps.append(1)
    return tuple(reps)


# -- evaluation -------------------------------------------------------------


class Evaluator:
    """Writes configurations of one layout into the blocks and evaluates them.

    The layout: ``ncu`` classical Cu atoms and ``nh`` H atoms of ``nimages``
    images each, in the periodic box ``box`` (0 or inf: open axis).  The box is
    replicated to ``reps`` copies along the axes (:func:`replication`); copy
    (0, 0, 0) holds the given atoms.  In the blocks, Cu atom k of copy c is
    atom number c nCu + k + 1, and image m of H atom h of copy c is atom
    number C nCu + (c nH + h) P + m + 1 (C copies); the class list holds the
    Cu atoms, nothing in the second group, and the first image of every H
    atom; ``nimrp`` = P, ``nimpo`` = 1.

    :meth:`evaluate` returns the energy of one cell (the supercell's divided
    by the number of copies), the forces on the given Cu atoms and on the
    given images (those of copy (0, 0, 0); by symmetry every copy carries the
    same), with the module's 1/P image weights.
    """

    def __init__(self, params, ncu, nh, nimages, box):
        self.params = params
        self.ncu, self.nh, self.nimages = int(ncu), int(nh), int(nimages)
        self.box = as_box(box)
        self.reps = replication(self.box, params.rcut)
        self.ncopies = self.reps[0] * self.reps[1] * self.reps[2]
        self.natoms_cell = self.ncu + self.nh * self.nimages
        self.natoms = self.natoms_cell * self.ncopies
        if self.natoms_cell > MAXATOMS:
            raise ValueError(
                f"{self.ncu} Cu atoms and {self.nh} H atoms of {self.nimages} images each make "
                f"{self.natoms_cell} atoms; the module holds at most {MAXATOMS}; {LAMMPS_ROUTE}"
            )
        if self.natoms > MAXATOMS:
            lengths = " x ".join(f"{length:g}" for length in self.box)
            reps = " x ".join(str(r) for r in self.reps)
            raise ValueError(
                f"the periodic box {lengths} A is shorter than twice the cutoff radius "
                f"(2 x {params.rcut:g} A) along a periodic axis; replicated {reps} so that the module "
                f"counts every periodic image it holds {self.natoms_cell} x {self.ncopies} = {self.natoms} "
                f"atoms, more than the module's {MAXATOMS}; {LAMMPS_ROUTE}"
            )
        self.superbox = self.box * np.array(self.reps, dtype=float)
        self.volume = float(np.prod(self.box))  # of one cell; 0 with an open axis
        self._any_periodic = bool((self.box > 0.0).any())
        self._fold_plan = _fold_plan(self.box, self.natoms_cell)
        grid = np.indices(self.reps).reshape(3, -1).T  # copy c -> (a, b, c), copy 0 = (0, 0, 0)
        self._shifts = grid * self.box
        ncu_s = self.ncu * self.ncopies
        nh_s = self.nh * self.ncopies
        iatclass = np.zeros(MAXATOMS, dtype=np.int32)
        iatclass[:ncu_s] = np.arange(1, ncu_s + 1)
        iatclass[ncu_s:ncu_s + nh_s] = ncu_s + 1 + self.nimages * np.arange(nh_s)
        self._class_list = iatclass.tobytes() + np.int32(3 * self.natoms).tobytes()  # then ncoo
        self._counts = np.array([self.natoms, self.nimages, 1], dtype=np.int32).tobytes()  # natoms, nimrp, nimpo
        self._counters = np.array([ncu_s, 0, nh_s], dtype=np.int32).tobytes()  # ncucl, ncuq, nh
        self._virial = np.zeros(9)
        self._virial_ptr = self._virial.ctypes.data_as(ctypes.POINTER(ctypes.c_double))

    def supercell(self, x):
        """Block coordinates (natoms, 3) of the supercell from the cell's (Cu, then images) in ``x``."""
        if self._any_periodic:
            x = _fold(x.reshape(-1), *self._fold_plan).reshape(-1, 3)
        if self.ncopies == 1:
            return x
        cu = x[: self.ncu][None, :, :] + self._shifts[:, None, :]
        img = x[self.ncu:][None, :, :] + self._shifts[:, None, :]
        return np.concatenate([cu.reshape(-1, 3), img.reshape(-1, 3)])

    def describe(self, number):
        """Which atom of the cell a block atom number (1-based) is: (kind, index, image)."""
        a = number - 1
        ncu_s = self.ncu * self.ncopies
        if a < ncu_s:
            return "Cu", a % self.ncu if self.ncu else a, None
        h, m = divmod(a - ncu_s, self.nimages)
        return "H", h % self.nh if self.nh else h, m

    def write(self, x):
        """Write parameters and the configuration with cell coordinates ``x`` into the blocks."""
        xs = self.supercell(x)
        n = self.natoms
        self.params.apply()
        _PL[:] = self.superbox
        _RA[: 3 * n] = xs.ravel()
        ctypes.memmove(_CLASS_LIST, self._class_list, _CLASS_LIST_SIZE)
        ctypes.memmove(_COUNTS, self._counts, _COUNTS_SIZE)
        _COUNTERS.write(self._counters)
        return xs

    def evaluate(self, x, describe=None, virial=False):
        """Energy of one cell and forces (natoms_cell, 3) on the cell's atoms at ``x``.

        ``x`` holds the Cu atoms, then the images (H atom h, image m at row
        nCu + h P + m), a finite float array (see :func:`as_positions`).  Two
        atoms at one place raise ValueError (``describe(kind, index, image)``
        names an atom in the message) instead of ending the process.

        With ``virial``, the same evaluation (``eamh2cu_virial_``: the same
        energy and forces, bit for bit) also gives the virial of the pair
        forces of one cell, sum over pairs of d_a f_b (3 x 3, in energy
        units), returned third: dE/d(eps_ab) = -virial_ab for a strain eps of
        cell and coordinates, so ASE's stress is -virial / V.
        """
        n = self.natoms_cell
        with LOCK:
            self.write(x)
            hit = find_coincident()
            if hit is not None:
                self._collision(hit, describe)
            if virial:
                _lib.eamh2cu_virial_(self._virial_ptr)
                w = self._virial.reshape(3, 3) / self.ncopies
            else:
                eam.eamh2cu()
            energy = float(_UTOT)
            if self.ncopies == 1:
                f = _FA[: 3 * n].reshape(n, 3).copy()
            else:
                f = np.empty((n, 3))
                f[: self.ncu] = _FA[: 3 * self.ncu].reshape(-1, 3)
                start = 3 * self.ncu * self.ncopies
                f[self.ncu:] = _FA[start: start + 3 * (n - self.ncu)].reshape(-1, 3)
        if self.ncopies > 1:
            energy /= self.ncopies
        return (energy, f, w) if virial else (energy, f)

    def _collision(self, hit, describe):
        if describe is None:
            def describe(kind, index, image):
                return f"{kind} {index}" + ("" if image is None else f" image {image}")
        a, b = (describe(*self.describe(k)) for k in hit)
        where = wrap(np.array(_RA[3 * hit[0] - 3: 3 * hit[0]]), self.box)[0].tolist()
        copies = " (of the periodic copies)" if self.ncopies > 1 else ""
        raise ValueError(
            f"{a} and {b} are at the same place {where}{copies} (after the minimum image); "
            "the module would end the process"
        )
