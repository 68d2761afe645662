"""cuheam.scan: H2 height and bond-length scans above the Cu(100) slab.

Oracles: the free molecule's energy curve itself (the minimum the search
returns lies below its neighbours), each scan point recomputed from its own
structure with the same calculator, and the CSV read back.
"""

from __future__ import annotations

import csv

import numpy as np
import pytest

pytest.importorskip("ase")

from cuheam.calculator import CuHEAM  # noqa: E402
from cuheam.scan import free_h2, run_scan, write_csv  # noqa: E402
from cuheam.structures import cu100_slab, cu100_slab_h2, h2_molecule  # noqa: E402


@pytest.fixture(scope="module")
def calc():
    return CuHEAM()


def molecule_energy(calc, r):
    atoms = h2_molecule(r)
    atoms.calc = calc
    return atoms.get_potential_energy()


def test_free_molecule_minimum(calc):
    r0, e0 = free_h2(calc)
    assert 0.5 < r0 < 1.2
    assert e0 == molecule_energy(calc, r0)
    for dr in (1e-3, -1e-3):
        assert molecule_energy(calc, r0 + dr) > e0


def test_scan_points_are_adsorption_energies(calc, tmp_path):
    slab = dict(nx=2, ny=2, layers=3)
    result = run_scan(calc, [1.5, 4.0], [0.74, 1.5], 1.2, site="bridge", **slab)
    r0, e_h2 = free_h2(calc)
    ref = cu100_slab(**slab)
    ref.calc = calc
    e_slab = ref.get_potential_energy()

    def adsorption(height, bond):
        atoms = cu100_slab_h2(height=height, bond=bond, site="bridge", **slab)
        atoms.calc = calc
        return atoms.get_potential_energy() - e_slab - e_h2

    assert result.h2_bond == r0 and result.h2_energy == e_h2 and result.slab_energy == e_slab
    np.testing.assert_array_equal(result.height_energy, [adsorption(z, r0) for z in (1.5, 4.0)])
    np.testing.assert_array_equal(result.bond_energy, [adsorption(1.2, r) for r in (0.74, 1.5)])
    assert result.summary().startswith("H2 over bridge: lowest ")

    path = tmp_path / "scan.csv"
    write_csv(result, path)
    with open(path, newline="") as fh:
        rows = list(csv.reader(fh))
    assert rows[0] == ["scan", "height_A", "bond_A", "energy_eV"]
    assert [r[0] for r in rows[1:]] == ["height", "height", "bond", "bond"]
    np.testing.assert_allclose([float(r[3]) for r in rows[1:]],
                               list(result.height_energy) + list(result.bond_energy), atol=1e-8)
    assert [float(r[2]) for r in rows[3:]] == [0.74, 1.5]
