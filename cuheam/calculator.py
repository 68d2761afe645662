"""ASE calculator for Cu and H atoms with the ``eam`` embedded-atom module.

``eam.force_eam`` fixes the atom classification (the last two atoms are H,
all others Cu) and re-reads ``./pot.par`` on every call.  :class:`CuHEAM`
instead fills the module's state blocks itself, so any number of Cu and H
atoms in any order can be evaluated, with a parameter set loaded once from any
path and written back into the blocks before every evaluation.
"""

from __future__ import annotations

import os

import numpy as np
from ase.calculators.calculator import Calculator, PropertyNotImplementedError, all_changes

from cuheam.geometry import single_shift as _single_shift
from cuheam.potpar import load_parameters

__all__ = ["CuHEAM", "MAXATOMS"]

# Size of the module's fixed arrays (atoms; three coordinates each).
MAXATOMS = 500

_AXES = "xyz"


class CuHEAM(Calculator):
    """Energy, forces and stress of Cu and H atoms from the ``eam`` module.

    Parameters
    ----------
    potpar : path, optional
        Parameter file; default the set shipped with the package
        (:func:`cuheam.default_potpar`).  It is checked with the module's own
        parser and loaded once, when the calculator is made; a malformed file
        raises :class:`cuheam.potpar.PotParError` instead of ending the
        process.  The loaded values are written back into the module's
        parameter blocks before every evaluation, so calls of
        ``eam.force_eam`` made meanwhile by other code, with whatever
        ``pot.par`` they find, do not change this calculator's results.
    stress_strain : float
        Strain step of the finite differences that give the stress.

    Geometry
    --------
    Only Cu and H, at most 500 atoms, any order.  The cell must be
    orthorhombic: each periodic cell vector along its own axis.  A
    non-periodic axis is given to the module with box length 0, which means
    no minimum-image shift along it: open boundaries, whatever the cell says
    there.  Along a periodic axis the module applies a single minimum-image
    shift, i.e. every atom sees only the nearest image of every other atom;
    that is the periodic crystal only when the cell length is at least twice
    the cutoff radius (otherwise a second image would also lie inside the
    cutoff and be missed), so a shorter periodic axis raises ValueError (use
    ``atoms.repeat``).  Positions are wrapped into the cell along periodic
    axes before they are handed over.  Two atoms at the same place (after
    the minimum image) would end the process inside the module; they raise
    ValueError here instead.

    Stress
    ------
    By central finite differences of the energy under strain, with step
    ``stress_strain``.  The normal components strain the orthorhombic cell
    and the positions and evaluate the module.  A shear strain would make the
    cell non-orthorhombic, which the module cannot evaluate, so the shear
    components come from the same finite differences of the energy written
    in terms of the minimum-image pair vectors (evaluated in NumPy with the
    loaded parameters and the same analytic functions): the strain maps
    every pair vector d to (1 + strain) d.  Needs all three axes periodic.
    Because the derivatives are not shifted at the cutoff, the energy has
    kinks where a pair distance crosses the cutoff; a strain step across such
    a kink gives the mean of the two one-sided slopes.
    """

    implemented_properties = ["energy", "free_energy", "forces", "stress"]
    default_parameters = {"potpar": None, "stress_strain": 1e-5}
    nolabel = True

    def __init__(self, potpar=None, stress_strain=1e-5, **kwargs):
        self.parameter_set = None
        if potpar is not None:
            potpar = os.path.abspath(os.fspath(potpar))  # a plain string: todict() stays serialisable
        super().__init__(potpar=potpar, stress_strain=stress_strain, **kwargs)
        if self.parameter_set is None:
            self._load()

    def _load(self):
        self.parameter_set = load_parameters(self.parameters.potpar)
        self.rcut = self.parameter_set.rcut

    def set(self, **kwargs):
        if kwargs.get("potpar") is not None:
            kwargs["potpar"] = os.path.abspath(os.fspath(kwargs["potpar"]))
        changed = super().set(**kwargs)
        if "potpar" in changed:
            self._load()
        return changed

    # -- validation -------------------------------------------------------

    def _geometry(self, atoms):
        """Box lengths (0 on open axes), wrapped positions, and the Cu/H split; raises ValueError."""
        n = len(atoms)
        if n > MAXATOMS:
            raise ValueError(f"CuHEAM handles at most {MAXATOMS} atoms (the module's fixed arrays); got {n}")
        symbols = atoms.get_chemical_symbols()
        for k, s in enumerate(symbols):
            if s not in ("Cu", "H"):
                raise ValueError(f"CuHEAM handles only Cu and H atoms; atom {k} is {s}")
        pos = np.array(atoms.get_positions(), dtype=float)
        bad = np.nonzero(~np.isfinite(pos).all(axis=1))[0]
        if bad.size:
            raise ValueError(f"atom {bad[0]} has a non-finite position {pos[bad[0]].tolist()}")
        cell = np.array(atoms.get_cell(), dtype=float)
        pbc = np.asarray(atoms.get_pbc(), dtype=bool)
        box = np.zeros(3)
        for ax in range(3):
            if not pbc[ax]:
                continue
            vec = cell[ax]
            length = vec[ax]
            off = np.delete(vec, ax)
            if not np.isfinite(vec).all() or length <= 0.0 or np.any(np.abs(off) > 1e-10 * max(abs(length), 1.0)):
                raise ValueError(
                    f"CuHEAM needs an orthorhombic cell: periodic cell vector {ax} is {vec.tolist()}, "
                    f"not a positive length along {_AXES[ax]}"
                )
            if length < 2.0 * self.rcut:
                raise ValueError(
                    f"periodic cell length along {_AXES[ax]} is {length:g} A, below twice the cutoff radius "
                    f"(2 x {self.rcut:g} = {2.0 * self.rcut:g} A): the module's single minimum-image shift "
                    f"would miss periodic images; use a larger cell (atoms.repeat) or make the axis non-periodic"
                )
            box[ax] = length
            pos[:, ax] -= length * np.floor(pos[:, ax] / length)
            # floor can give exactly L for a tiny negative coordinate
            pos[pos[:, ax] >= length, ax] = 0.0
        is_h = np.array([s == "H" for s in symbols], dtype=bool)
        return box, pos, is_h

    @staticmethod
    def _check_coincident(pos, box, symbols=None):
        """Raise ValueError when two atoms coincide after the minimum-image shift."""
        n = len(pos)
        if n < 2:
            return
        # One row of the pair matrix at a time keeps the memory at O(n).
        for i in range(n - 1):
            d = _single_shift(pos[i + 1:] - pos[i], box)
            sum2 = d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1] + d[:, 2] * d[:, 2]
            hit = np.nonzero(sum2 <= 0.0)[0]
            if hit.size:
                j = i + 1 + hit[0]
                names = f" ({symbols[i]} and {symbols[j]})" if symbols is not None else ""
                raise ValueError(
                    f"atoms {i} and {j}{names} are at the same place {pos[i].tolist()} "
                    "(after the minimum image); the module would end the process"
                )

    # -- evaluation -------------------------------------------------------

    def _evaluate(self, box, pos, is_h):
        """Energy and forces from the module for a validated configuration."""
        import eam

        n = len(pos)
        cu = np.nonzero(~is_h)[0]
        h = np.nonzero(is_h)[0]
        blk = eam.eam
        blk.pl[:] = box
        blk.ra[: 3 * n] = pos.ravel()
        # Class list: atom numbers (1-based) of the Cu group, then of the H
        # group; one image per H atom.
        blk.iatclass[: cu.size] = cu + 1
        blk.iatclass[cu.size: n] = h + 1
        blk.ncoo[...] = 3 * n
        blk.natoms[...] = n
        blk.nimrp[...] = 1
        blk.nimpo[...] = 1
        eam.counters.ncucl[...] = cu.size
        eam.counters.ncuq[...] = 0
        eam.counters.nh[...] = h.size
        self.parameter_set.apply()
        eam.eamh2cu()
        return float(blk.utot), np.array(blk.fa[: 3 * n]).reshape(n, 3)

    def calculate(self, atoms=None, properties=("energy",), system_changes=all_changes):
        super().calculate(atoms, properties, system_changes)
        atoms = self.atoms
        box, pos, is_h = self._geometry(atoms)
        self._check_coincident(pos, box, atoms.get_chemical_symbols())
        energy, forces = self._evaluate(box, pos, is_h)
        self.results["energy"] = energy
        self.results["free_energy"] = energy
        self.results["forces"] = forces
        if "stress" in properties:
            self.results["stress"] = self._stress(box, pos, is_h)

    def _stress(self, box, pos, is_h):
        if np.any(box == 0.0):
            open_axes = ", ".join(_AXES[a] for a in range(3) if box[a] == 0.0)
            raise PropertyNotImplementedError(
                f"stress needs a cell periodic along x, y and z; open along {open_axes}"
            )
        h = float(self.parameters.stress_strain)
        volume = float(np.prod(box))
        stress = np.zeros(6)
        # Normal components: the strained cell stays orthorhombic.
        for ax in range(3):
            e = []
            for sign in (1.0, -1.0):
                scale = np.ones(3)
                scale[ax] += sign * h
                b = box * scale
                if b[ax] < 2.0 * self.rcut:
                    raise ValueError(
                        f"cell length along {_AXES[ax]} is within the strain step of twice the cutoff radius"
                    )
                e.append(self._evaluate(b, pos * scale, is_h)[0])
            stress[ax] = (e[0] - e[1]) / (2.0 * h * volume)
        # Shear components: from the pair vectors (see the class docstring).
        pairs = _PairEnergy(self.parameter_set.values(), pos, box, is_h)
        for voigt, (a, b) in zip((3, 4, 5), ((1, 2), (0, 2), (0, 1))):
            e = []
            for sign in (1.0, -1.0):
                strain = np.eye(3)
                strain[a, b] += sign * h
                strain[b, a] += sign * h
                e.append(pairs.energy(strain))
            stress[voigt] = (e[0] - e[1]) / (4.0 * h * volume)
        return stress


class _PairEnergy:
    """The module's energy written in terms of minimum-image pair vectors (one image per H atom).

    Only used for the shear stress, where the strained cell cannot be
    handed to the module.  Same functions, same shifts, same cutoff test.
    """

    def __init__(self, p, pos, box, is_h):
        self.p = p
        n = len(pos)
        i, j = np.triu_indices(n, 1)
        d = _single_shift(pos[j] - pos[i], box)
        self.d = d
        self.i, self.j = i, j
        self.n = n
        self.hi, self.hj = is_h[i], is_h[j]
        self.is_h = is_h

    def _pair(self, tag, r):
        p = self.p
        da, aa, db, ab = (p[f"da{tag}"], p[f"alphaa{tag}"], p[f"db{tag}"], p[f"alphab{tag}"])
        return da * np.exp(-aa * r) + np.exp(-ab * r) * db - p[f"phicut{tag}"]

    def _density(self, tag, r):
        p = self.p
        s, ba, bb, g, n = p[f"scale{tag}"], p[f"betaa{tag}"], p[f"betab{tag}"], p[f"gamma{tag}"], p[f"neta{tag}"]
        return (np.exp(-ba * r) + g * np.exp(-bb * r)) * (r ** n * s) - p[f"rhocut{tag}"]

    def _embed(self, tag, rho, degree):
        p = self.p
        return sum(p[f"f{tag}{k}"] * rho**k for k in range(1, degree + 1))

    def energy(self, strain):
        d = self.d @ strain.T
        sum2 = d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1] + d[:, 2] * d[:, 2]
        inside = sum2 < self.p["rcut2"]
        r = np.sqrt(sum2[inside])
        hi, hj = self.hi[inside], self.hj[inside]
        i, j = self.i[inside], self.j[inside]
        e = 0.0
        for tag, sel in (("cucu", ~hi & ~hj), ("hcu", hi ^ hj), ("hh", hi & hj)):
            e += float(self._pair(tag, r[sel]).sum())
        rho_cu, rho_h = self._density("cu", r), self._density("h", r)
        rho = np.bincount(i, np.where(hj, rho_h, rho_cu), self.n) + np.bincount(j, np.where(hi, rho_h, rho_cu), self.n)
        e += float(self._embed("cu", rho[~self.is_h], 8).sum()) + float(self._embed("h", rho[self.is_h], 5).sum())
        return e
