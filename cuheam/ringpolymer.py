"""Energy and forces of quantum H atoms, each a ring of P images, on classical Cu.

The ``eam`` module evaluates multi-image configurations through its state
blocks: every H atom is represented by P images (ring-polymer beads) that sit
at consecutive atom numbers, an image interacts with every Cu atom and with
the images of the same index of the other H atoms, and every energy term that
involves an H image, as well as the density an H image gives a Cu atom,
carries the weight 1/P.  The energy ``U`` returned by the module is therefore
the bead average of the H-involving interactions plus the full Cu-Cu energy;
it reduces to the ordinary classical energy for P = 1, and for P images all
at one place it equals the classical energy of that configuration.

:class:`RingPolymer` fills the blocks for such a configuration, runs
``eam.eamh2cu()`` and hands back

* the energy ``U`` (eV),
* the forces on the Cu atoms, ``-dU/dX`` (eV/A, shape (nCu, 3)),
* the forces on the images, ``-dU/dq_j`` (eV/A, shape (nH, P, 3)).  Because of
  the 1/P weights these are 1/P of the physical force ``-dV(q_j)/dq_j`` that
  the potential exerts at bead j; :mod:`cuheam.rpmd` multiplies by P.

Layout in the blocks: Cu atom k (0-based) is atom number k + 1; image m of H
atom h (both 0-based) is atom number nCu + h P + m + 1.  The class list holds
1..nCu for the Cu group, nothing in the second group, and nCu + h P + 1 for
the H group; ``nimrp`` = P and ``nimpo`` = 1.

Parameters are loaded once from the pot.par given to the constructor and kept
as a private copy, which is written back into ``eam.eamdblexp`` and
``eam.cutoff_values`` before every evaluation: another user of the module (an
ASE calculator with its own file, a direct ``eam.force_eam`` call in another
directory) cannot change what this object computes.

Everything the module would end the process for is refused here first with a
``ValueError``: more than 500 atoms in all, coordinates that are not finite,
negative box lengths, and two atoms at the same place.

Units are those of the parameter file: eV and angstrom for the bundled set.
"""

from __future__ import annotations

import os
import shutil
import tempfile

import numpy as np

__all__ = ["RingPolymer", "MAXATOMS"]

# Largest number of atoms the state blocks hold (three coordinates each).
MAXATOMS = 500

# Fields of the parameter blocks, in storage order; every one is copied.
_EAMDBLEXP_FIELDS = (
    "fcu1", "fcu2", "fcu3", "fcu4", "fcu5", "fcu6", "fcu7", "fcu8",
    "fh1", "fh2", "fh3", "fh4", "fh5",
    "dacucu", "alphaacucu", "dbcucu", "alphabcucu",
    "dahh", "alphaahh", "dbhh", "alphabhh",
    "dahcu", "alphaahcu", "dbhcu", "alphabhcu",
    "scalecu", "betaacu", "betabcu", "gammacu",
    "scaleh", "betaah", "betabh", "gammah",
    "netacu", "netah",
    "rcut", "rskin", "rcut2", "rskin2",
)
_CUTOFF_FIELDS = (
    "phicutcucu", "phicuthcu", "phicuthh", "rhocutcu", "rhocuth",
    "dphicucudr_r", "dphihcudr_r", "dphihhdr_r", "drhocudr_r", "drhohdr_r",
)


def _eam():
    import eam

    return eam


def _default_potpar():
    try:
        from cuheam.potpar import default_potpar
    except ImportError:  # TEMPORARY until cuheam.potpar lands
        return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "pot.par")
    return default_potpar()


def _check_potpar(path):
    """Raise a Python exception if ``path`` is not a valid parameter file.

    The native loader would end the process on such a file, so it is checked
    before the module ever reads it.
    """
    try:
        from cuheam.potpar import check_potpar
    except ImportError:  # TEMPORARY until cuheam.potpar lands
        import ctypes
        import importlib.util

        if not os.path.isfile(path):
            raise FileNotFoundError(f"parameter file {path!r} does not exist")
        lib = ctypes.CDLL(importlib.util.find_spec("eam").origin)
        check = lib.eam_check_potpar
        check.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        check.restype = ctypes.c_int
        msg = ctypes.create_string_buffer(1024)
        if check(os.fsencode(path), msg, len(msg)):
            raise ValueError(msg.value.decode(errors="replace"))
        return
    check_potpar(path)


def _load_parameters(path):
    """Load the parameter file at ``path`` into the module; return a copy of
    every field of ``eamdblexp`` and ``cutoff_values``.

    The module reads its parameters only inside ``force_eam``, from ./pot.par,
    so one ``force_eam`` call on a harmless configuration (two H atoms far
    apart) is made in a directory that holds the file under that name: its own
    directory when it is called pot.par, otherwise a temporary directory with
    a copy.  The working directory is restored whatever happens.
    """
    eam = _eam()
    path = os.path.abspath(os.fspath(path))
    _check_potpar(path)
    cwd = os.getcwd()
    tmpdir = None
    try:
        if os.path.basename(path) == "pot.par":
            os.chdir(os.path.dirname(path))
        else:
            tmpdir = tempfile.mkdtemp(prefix="cuheam-potpar-")
            shutil.copyfile(path, os.path.join(tmpdir, "pot.par"))
            os.chdir(tmpdir)
        eam.force_eam(np.zeros(3), np.array([0.0, 0.0, 0.0, 1.0e6, 0.0, 0.0]))
    finally:
        os.chdir(cwd)
        if tmpdir is not None:
            shutil.rmtree(tmpdir, ignore_errors=True)
    params = {name: np.array(getattr(eam.eamdblexp, name)).copy() for name in _EAMDBLEXP_FIELDS}
    shifts = {name: np.array(getattr(eam.cutoff_values, name)).copy() for name in _CUTOFF_FIELDS}
    return params, shifts


def _minimum_image(d, box):
    """Separations after the module's one-shift minimum-image rule, per axis.

    Written with the same operations as the native evaluation so that a
    separation the module would see as exactly zero is zero here too.
    """
    d = np.array(d, dtype=float)
    for axis in range(3):
        length = box[axis]
        if length <= 0.0:
            continue
        comp = d[..., axis]
        mag = np.abs(comp)
        shift = mag > 0.5 * length
        if np.any(shift):
            comp[shift] = comp[shift] * (1.0 - length / mag[shift])
    return d


class RingPolymer:
    """Cu atoms and ring-polymer H atoms, evaluated by the ``eam`` module.

    Parameters
    ----------
    cu_positions : array_like, shape (nCu, 3)
        Cu coordinates in angstrom.
    h_beads : array_like, shape (nH, P, 3)
        Coordinates of the P images (beads) of each H atom in angstrom.
        P >= 1; P = 1 is the classical model.
    box : array_like, 3 numbers
        Lengths of the orthorhombic periodic box along x, y, z in angstrom;
        0 makes an axis open (no periodicity).
    potpar : path, optional
        Parameter file; the bundled set when omitted.

    The energy and forces follow the module's image rules (see the module
    docstring): image forces are 1/P of the physical bead forces.
    """

    def __init__(self, cu_positions, h_beads, box, potpar=None):
        cu = self._as_cu(cu_positions)
        beads = self._as_beads(h_beads)
        self._ncu = cu.shape[0]
        self._nh, self._p = beads.shape[0], beads.shape[1]
        natoms = self._ncu + self._nh * self._p
        if natoms > MAXATOMS:
            raise ValueError(
                f"{self._ncu} Cu atoms and {self._nh} H atoms of {self._p} images each make "
                f"{natoms} atoms; the module holds at most {MAXATOMS}"
            )
        if natoms == 0:
            raise ValueError("the configuration holds no atom (cu_positions and h_beads are both empty)")
        self._natoms = natoms
        self._box = self._as_box(box)
        self._cu = cu
        self._beads = beads
        self._potpar = os.path.abspath(os.fspath(_default_potpar() if potpar is None else potpar))
        self._params, self._shifts = _load_parameters(self._potpar)
        # Class list: Cu atoms 1..nCu, then the first image of each H atom.
        self._iatclass = np.concatenate(
            [np.arange(1, self._ncu + 1), self._ncu + 1 + self._p * np.arange(self._nh)]
        ).astype(np.int32)
        self._pairs = self._visited_pairs()

    # -- input checks --------------------------------------------------------

    @staticmethod
    def _as_cu(value):
        cu = np.array(value, dtype=float)
        if cu.size == 0:
            cu = cu.reshape(0, 3)
        if cu.ndim != 2 or cu.shape[1] != 3:
            raise ValueError(f"cu_positions must have shape (nCu, 3), got {cu.shape}")
        if not np.all(np.isfinite(cu)):
            k = int(np.argwhere(~np.isfinite(cu))[0][0])
            raise ValueError(f"cu_positions holds a coordinate that is not finite (Cu atom {k}: {cu[k].tolist()})")
        return cu

    @staticmethod
    def _as_beads(value):
        beads = np.array(value, dtype=float)
        if beads.ndim != 3 or beads.shape[2] != 3:
            raise ValueError(f"h_beads must have shape (nH, P, 3), got {beads.shape}")
        if beads.shape[1] < 1:
            raise ValueError(f"h_beads must hold at least one image per H atom (P >= 1), got shape {beads.shape}")
        if not np.all(np.isfinite(beads)):
            h, m = (int(i) for i in np.argwhere(~np.isfinite(beads))[0][:2])
            raise ValueError(
                f"h_beads holds a coordinate that is not finite (H atom {h}, image {m}: {beads[h, m].tolist()})"
            )
        return beads

    @staticmethod
    def _as_box(value):
        box = np.array(value, dtype=float)
        if box.shape != (3,):
            raise ValueError(f"box must hold 3 lengths, got shape {box.shape}")
        if not np.all(np.isfinite(box)) or np.any(box < 0.0):
            raise ValueError(f"box lengths must be finite and >= 0 (0: open axis), got {box.tolist()}")
        return box

    # -- accessors -----------------------------------------------------------

    @property
    def nimages(self):
        """Number of images (beads) P of every H atom."""
        return self._p

    @property
    def ncu(self):
        return self._ncu

    @property
    def nh(self):
        return self._nh

    @property
    def natoms(self):
        """Atoms in the module's blocks: nCu + nH * P."""
        return self._natoms

    @property
    def box(self):
        return self._box.copy()

    @property
    def potpar(self):
        """Absolute path of the parameter file loaded at construction."""
        return self._potpar

    @property
    def cu_positions(self):
        return self._cu.copy()

    @property
    def h_beads(self):
        return self._beads.copy()

    def centroids(self):
        """Centroid of every H ring polymer, shape (nH, 3)."""
        return self._beads.mean(axis=1)

    def parameters(self):
        """The private copy of the parameter blocks (field name -> value)."""
        out = {name: v.item() for name, v in self._params.items()}
        out.update({name: v.item() for name, v in self._shifts.items()})
        return out

    def set_positions(self, cu_positions=None, h_beads=None):
        """Replace the Cu coordinates and/or the images (same shapes as before)."""
        if cu_positions is not None:
            cu = self._as_cu(cu_positions)
            if cu.shape != self._cu.shape:
                raise ValueError(f"cu_positions has shape {cu.shape}, this RingPolymer holds {self._cu.shape}")
            self._cu = cu
        if h_beads is not None:
            beads = self._as_beads(h_beads)
            if beads.shape != self._beads.shape:
                raise ValueError(f"h_beads has shape {beads.shape}, this RingPolymer holds {self._beads.shape}")
            self._beads = beads

    # -- evaluation ----------------------------------------------------------

    def _visited_pairs(self):
        """Atom indices (0-based) of every pair the evaluation visits:
        Cu-Cu, Cu-image, and images of the same index of two H atoms."""
        ncu, nh, p = self._ncu, self._nh, self._p
        cu = np.arange(ncu)
        img = ncu + np.arange(nh * p)
        iu, ju = np.triu_indices(ncu, 1)
        ci, hi = np.meshgrid(cu, img, indexing="ij")
        hh_i, hh_j = [], []
        a, b = np.triu_indices(nh, 1)
        for m in range(p):
            hh_i.append(ncu + a * p + m)
            hh_j.append(ncu + b * p + m)
        i = np.concatenate([iu, ci.ravel()] + hh_i).astype(np.intp)
        j = np.concatenate([ju, hi.ravel()] + hh_j).astype(np.intp)
        return i, j

    def _describe(self, atom):
        if atom < self._ncu:
            return f"Cu {atom}"
        h, m = divmod(atom - self._ncu, self._p)
        return f"H {h} image {m}"

    def _coordinates(self):
        """Coordinates as handed to the module, shape (natoms, 3).

        A coordinate outside [0, L) on a periodic axis is brought back by a
        whole number of box lengths: the module shifts a separation by one box
        length at most, so every atom must lie within one period of every other
        one.  Coordinates already inside are passed on unchanged.  Translating
        an atom by a box length changes neither the energy nor any force.
        """
        x = np.concatenate([self._cu, self._beads.reshape(-1, 3)])
        for axis in range(3):
            length = self._box[axis]
            if length > 0.0:
                col = x[:, axis]
                out = (col < 0.0) | (col >= length)
                if np.any(out):
                    col[out] = col[out] - length * np.floor(col[out] / length)
        return x

    def _check_collisions(self, x):
        i, j = self._pairs
        if i.size == 0:
            return
        d = _minimum_image(x[j] - x[i], self._box)
        sum2 = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]
        bad = np.nonzero(sum2 <= 0.0)[0]
        if bad.size:
            a, b = int(i[bad[0]]), int(j[bad[0]])
            raise ValueError(
                f"{self._describe(a)} and {self._describe(b)} (atom numbers {a + 1} and {b + 1}) are at the same "
                "place (after the minimum-image shift); the module would end the process"
            )

    def _write_blocks(self, x):
        eam = _eam()
        blk, cnt = eam.eam, eam.counters
        for name, value in self._params.items():
            getattr(eam.eamdblexp, name)[()] = value
        for name, value in self._shifts.items():
            getattr(eam.cutoff_values, name)[()] = value
        n = self._natoms
        blk.pl[:] = self._box
        blk.natoms[()] = n
        blk.ncoo[()] = 3 * n
        blk.nimrp[()] = self._p
        blk.nimpo[()] = 1
        blk.iatclass[: self._iatclass.size] = self._iatclass
        blk.ra[: 3 * n] = x.ravel()
        cnt.ncucl[()] = self._ncu
        cnt.ncuq[()] = 0
        cnt.nh[()] = self._nh

    def evaluate(self, cu_positions=None, h_beads=None):
        """Energy and forces of the current (or the given) configuration.

        Returns ``(energy, cu_forces, image_forces)``: the energy U in eV, the
        Cu forces -dU/dX with shape (nCu, 3) and the image forces -dU/dq_j with
        shape (nH, P, 3), in eV/A.  The image forces carry the module's weight
        1/P.  Raises ValueError instead of letting the module end the process
        when two atoms coincide.
        """
        self.set_positions(cu_positions, h_beads)
        x = self._coordinates()
        self._check_collisions(x)
        eam = _eam()
        self._write_blocks(x)
        eam.eamh2cu()
        n = self._natoms
        energy = float(eam.eam.utot)
        f = np.array(eam.eam.fa[: 3 * n]).reshape(n, 3)
        return energy, f[: self._ncu].copy(), f[self._ncu:].reshape(self._nh, self._p, 3).copy()

    __call__ = evaluate

    def __repr__(self):
        return (
            f"RingPolymer(ncu={self._ncu}, nh={self._nh}, nimages={self._p}, box={self._box.tolist()}, "
            f"potpar={self._potpar!r})"
        )
