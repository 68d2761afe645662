"""The model as a LAMMPS/ASE ``eam/alloy`` (setfl) table.

The functions are tabulated as the module evaluates them: after ``potinit``
has loaded ``./pot.par``, the exported routines ``eamphicucu_``, ...,
``eamfh_`` are called at every grid point through ctypes, so the table holds
the shifted pair and density functions (zero at the cutoff) and the
embedding polynomials exactly as the evaluation uses them.

Mapping (one image per H atom): an alloy potential has one embedding
function per element (F_Cu, F_H), one density function per element, the
density an atom of that element gives its neighbours (f_Cu, f_H), and one
pair function per element pair (phi_CuCu, phi_HCu, phi_HH).  That is the
model of ``eam.force_eam`` with P = 1.  The radial grid ends exactly at the
cutoff radius, so no spline crosses the kink of the shifted functions there.
"""

from __future__ import annotations

import ctypes

import numpy as np

MASS = {"Cu": 63.546, "H": 1.00794}
Z = {"Cu": 29, "H": 1}


def _routines(lib):
    pd = ctypes.POINTER(ctypes.c_double)
    for name in ("eamphicucu_", "eamphihcu_", "eamphihh_", "eamfcu_", "eamfh_"):
        getattr(lib, name).argtypes = [pd, pd, pd]
        getattr(lib, name).restype = None
    for name in ("eamrhocu_", "eamrhoh_"):
        getattr(lib, name).argtypes = [pd, pd, pd, ctypes.POINTER(ctypes.c_int32)]
        getattr(lib, name).restype = None


def _values(lib, name, xs, density=False):
    """Values of one native function on a grid (one call per point)."""
    fn = getattr(lib, name)
    x, v, d = ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    indic = ctypes.c_int32(0)
    out = np.empty(len(xs))
    for k, xv in enumerate(xs):
        x.value = float(xv)
        if density:
            fn(ctypes.byref(x), ctypes.byref(v), ctypes.byref(d), ctypes.byref(indic))
        else:
            fn(ctypes.byref(x), ctypes.byref(v), ctypes.byref(d))
        out[k] = v.value
    return out


def write_setfl(lib, path, rcut, rho_max, nr=20001, nrho=20001):
    """Writes the setfl file; the parameters must be loaded (potinit).  Returns the path."""
    _routines(lib)
    dr = rcut / (nr - 1)
    drho = rho_max / (nrho - 1)
    r = np.arange(nr) * dr
    r[-1] = rcut
    rho = np.arange(nrho) * drho
    with np.errstate(all="ignore"):
        # r = 0 would divide by zero in the derivative outputs, which are not
        # tabulated; the values there are finite.
        tables = {
            "F_Cu": _values(lib, "eamfcu_", rho),
            "F_H": _values(lib, "eamfh_", rho),
            "f_Cu": _values(lib, "eamrhocu_", r, density=True),
            "f_H": _values(lib, "eamrhoh_", r, density=True),
            "phi_CuCu": _values(lib, "eamphicucu_", r),
            "phi_HCu": _values(lib, "eamphihcu_", r),
            "phi_HH": _values(lib, "eamphihh_", r),
        }
    # The last radial point is the cutoff, where every shifted function is 0.
    for key in ("f_Cu", "f_H", "phi_CuCu", "phi_HCu", "phi_HH"):
        tables[key][-1] = 0.0

    def block(values):
        return "\n".join(" ".join(f"{v:.17e}" for v in values[k:k + 5]) for k in range(0, len(values), 5))

    lines = [
        "Cu-H embedded-atom model of the eam module, tabulated from its own routines",
        f"pair and density functions shifted to vanish at rcut = {rcut!r}",
        "written by bench/tabulate.py",
        "2 Cu H",
        f"{nrho} {drho!r} {nr} {dr!r} {rcut!r}",
        f"{Z['Cu']} {MASS['Cu']} 3.615 fcc",
        block(tables["F_Cu"]),
        block(tables["f_Cu"]),
        f"{Z['H']} {MASS['H']} 0.0 none",
        block(tables["F_H"]),
        block(tables["f_H"]),
        # r * phi for the pairs (Cu,Cu), (H,Cu), (H,H), in that order.
        block(r * tables["phi_CuCu"]),
        block(r * tables["phi_HCu"]),
        block(r * tables["phi_HH"]),
    ]
    with open(path, "w") as fh:
        fh.write("\n".join(lines) + "\n")
    return path


def densities(config, r_grid, f_cu, f_h):
    """Host density at every atom of a configuration (minimum image, as the module), from tabulated f."""
    pos = config.positions
    box = config.box
    d = pos[None, :, :] - pos[:, None, :]
    with np.errstate(divide="ignore", invalid="ignore"):
        d = np.where((box > 0) & (np.abs(d) > 0.5 * box), d * (1.0 - box / np.abs(d)), d)
    r = np.sqrt(np.einsum("ijk,ijk->ij", d, d))
    np.fill_diagonal(r, np.inf)
    inside = r < r_grid[-1]
    rr = np.where(inside, r, r_grid[-1])
    from_cu = np.where(inside, np.interp(rr, r_grid, f_cu), 0.0)
    from_h = np.where(inside, np.interp(rr, r_grid, f_h), 0.0)
    is_h = np.zeros(len(pos), dtype=bool)
    is_h[-2:] = True
    return from_cu[:, ~is_h].sum(axis=1) + from_h[:, is_h].sum(axis=1)
