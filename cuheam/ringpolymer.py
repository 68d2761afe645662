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

Parameters are loaded once from the parameter file given to the constructor
(:func:`cuheam.potpar.load_parameters`: checked with the module's own parser,
so that a bad file raises :class:`cuheam.potpar.PotParError` instead of ending
the process) and kept as a private snapshot, which is written back into
``eam.eamdblexp`` and ``eam.cutoff_values`` before every evaluation: another
user of the module (an ASE calculator with its own file, a direct
``eam.force_eam`` call in another directory) cannot change what this object
computes.

Everything the module would end the process for is refused here first with a
``ValueError``: more than 500 atoms in all, coordinates that are not finite,
negative box lengths, and two atoms at the same place.  So is a periodic box
length below twice the cutoff radius: the module gives every pair one
minimum-image separation only, and in so short a box a second periodic image
would lie inside the cutoff and be missed.

Units are those of the parameter file: eV and angstrom for the bundled set.
"""

from __future__ import annotations

import os

import numpy as np

from cuheam.geometry import single_shift as _minimum_image
from cuheam.potpar import default_potpar, load_parameters

__all__ = ["RingPolymer", "MAXATOMS"]

# Largest number of atoms the state blocks hold (three coordinates each).
MAXATOMS = 500

def _eam():
    import eam

    return eam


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
        0 makes an axis open (no periodicity).  A periodic length must be at
        least twice the cutoff radius of the parameter set.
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
        self._potpar = os.path.abspath(os.fspath(default_potpar() if potpar is None else potpar))
        # Checked with the module's parser (a bad file raises PotParError
        # instead of ending the process), loaded once, kept as a snapshot.
        self._params = load_parameters(self._potpar)
        rcut = self._params.rcut
        for axis, length in enumerate(self._box):
            if 0.0 < length < 2.0 * rcut:
                raise ValueError(
                    f"periodic box length along {'xyz'[axis]} is {length:g} A, below twice the cutoff radius "
                    f"(2 x {rcut:g} = {2.0 * rcut:g} A): the module's single minimum-image shift would miss "
                    "periodic images; use a larger box or make the axis open (length 0)"
                )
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
        return self._params.values()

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
                    col[col >= length] = 0.0  # a tiny negative coordinate rounds up to L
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
        self._params.apply()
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
