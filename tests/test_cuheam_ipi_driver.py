"""cuheam.ipi_driver: one i-PI bead request = one classical evaluation.

Oracle: eam.force_eam on the same atoms (put in its order: Cu first, the two
H atoms last), converted to i-PI's atomic units with the driver's factors.
These tests need no i-PI server, and run without the ipi package too.
"""

from __future__ import annotations

import os

import numpy as np
import pytest

eam = pytest.importorskip("eam")
from helpers import derivative  # noqa: E402
from cuheam import ipi_driver  # noqa: E402
from cuheam.ipi_driver import BOHR_IN_ANGSTROM, EV_IN_HARTREE, CuHEAMDriver  # noqa: E402


def _configuration(rng):
    """32 Cu atoms of a Cu(100) slab and an H2 molecule above it (angstrom)."""
    from ase.build import fcc100

    slab = fcc100("Cu", size=(4, 4, 2), a=3.619, vacuum=0.0, periodic=False)
    lx, ly = slab.cell.lengths()[:2]
    cu = slab.positions + [0.9, 0.9, 0.0] + rng.uniform(-0.05, 0.05, slab.positions.shape)
    top = cu[:, 2].max()
    h = np.array([[3.2, 3.6, top + 1.9], [3.9, 3.7, top + 2.0]])
    return cu, h, np.array([lx, ly, 25.0])


@pytest.fixture
def classical(monkeypatch):
    """eam.force_eam with the bundled parameters: (box, xyz (N, 3) with H last) -> (f, u)."""
    from cuheam.potpar import default_potpar

    monkeypatch.chdir(os.path.dirname(default_potpar()))

    def run(box, xyz):
        f, u = eam.force_eam(box, np.asarray(xyz, dtype=float).ravel())
        return f.reshape(-1, 3), u[0]

    return run


@pytest.mark.parametrize("order", ["h_last", "symbols", "template"])
@pytest.mark.parametrize("pbc, open_axes", [("xy", [2]), ("xyz", [])])
def test_bead_evaluation_matches_the_classical_driver(classical, tmp_path, order, pbc, open_axes):
    rng = np.random.default_rng(1)
    cu, h, box = _configuration(rng)
    if order == "h_last":
        xyz = np.concatenate([cu, h])
        species = None
        driver = CuHEAMDriver(pbc=pbc)
    else:
        # One H atom first, the other in the middle of the Cu atoms.
        xyz = np.concatenate([h[:1], cu[:7], h[1:], cu[7:]])
        species = ["H"] + ["Cu"] * 7 + ["H"] + ["Cu"] * 25
        if order == "symbols":
            driver = CuHEAMDriver(symbols="HCu7HCu25", pbc=pbc)
        else:
            from ase import Atoms
            from ase.io import write

            path = tmp_path / "template.xyz"
            write(path, Atoms(species, positions=xyz))
            driver = CuHEAMDriver(template=str(path), pbc=pbc)

    cell = np.diag(box) / BOHR_IN_ANGSTROM
    pot, force, vir, extras = driver(cell, xyz / BOHR_IN_ANGSTROM)

    order_idx = np.arange(len(xyz)) if species is None else np.array(
        [i for i, s in enumerate(species) if s == "Cu"] + [i for i, s in enumerate(species) if s == "H"])
    eff_box = box.copy()
    eff_box[open_axes] = 0.0
    f, u = classical(eff_box, xyz[order_idx])
    assert pot == pytest.approx(u * EV_IN_HARTREE, rel=1e-12)
    expected = np.zeros_like(xyz)
    expected[order_idx] = f
    np.testing.assert_allclose(force, expected * EV_IN_HARTREE * BOHR_IN_ANGSTROM, rtol=1e-11, atol=1e-13)
    assert force.shape == (len(xyz), 3) and force.dtype == np.float64
    assert vir.shape == (3, 3) and np.array_equal(vir, vir.T)
    assert extras == ""


def test_open_axis_differs_from_periodic_one(classical):
    # H2 high above the slab, 1.5 A below the top face of a 10.5 A cell: with
    # z periodic it sits on the periodic copy of the slab's bottom layer.
    rng = np.random.default_rng(2)
    cu, h, box = _configuration(rng)
    box[2] = 10.5
    h[:, 2] = [9.0, 9.05]
    cell = np.diag(box) / BOHR_IN_ANGSTROM
    xyz = np.concatenate([cu, h]) / BOHR_IN_ANGSTROM
    open_z = CuHEAMDriver(pbc="xy")(cell, xyz)[0]
    closed = CuHEAMDriver(pbc="xyz")(cell, xyz)[0]
    assert open_z != pytest.approx(closed, rel=1e-6)
    assert open_z == pytest.approx(classical([box[0], box[1], 0.0], xyz * BOHR_IN_ANGSTROM)[1] * EV_IN_HARTREE,
                                   rel=1e-12)


def test_units_are_those_of_ipi():
    ipi_units = pytest.importorskip("ipi.utils.units")
    assert BOHR_IN_ANGSTROM == ipi_units.unit_to_user("length", "angstrom", 1.0)
    assert EV_IN_HARTREE == ipi_units.unit_to_internal("energy", "electronvolt", 1.0)
    assert BOHR_IN_ANGSTROM == pytest.approx(0.529177, rel=1e-6)
    assert EV_IN_HARTREE == pytest.approx(1.0 / 27.211386, rel=1e-6)


def test_the_driver_file_declares_its_class_for_ipi():
    assert ipi_driver.__DRIVER_CLASS__ == "CuHEAMDriver"
    assert ipi_driver.__DRIVER_NAME__ == "cuheam"
    try:
        from ipi.pes.dummy import Dummy_driver
    except ImportError:
        pytest.skip("ipi is not installed")
    assert issubclass(CuHEAMDriver, Dummy_driver)


def test_batched_requests_are_evaluated_one_by_one():
    rng = np.random.default_rng(3)
    cu, h, box = _configuration(rng)
    cell = np.diag(box) / BOHR_IN_ANGSTROM
    a = np.concatenate([cu, h]) / BOHR_IN_ANGSTROM
    b = a + rng.normal(0.0, 0.02, a.shape)
    driver = CuHEAMDriver(pbc="xy")
    batch = driver([cell, cell], [a, b])
    assert [r[0] for r in batch] == [driver(cell, a)[0], driver(cell, b)[0]]


@pytest.mark.parametrize(
    "kwargs, cell, natoms, message",
    [
        (dict(), np.array([[10.0, np.sqrt(2.0), 0.0], [0.0, 10.0, 0.0], [0.0, 0.0, 10.0]]), 20,
         r"^the Cu/H model needs an orthorhombic cell, or one with an orthorhombic supercell .*; give i-PI a cell"),
        (dict(symbols="Cu32H2"), np.eye(3) * 20.0, 35, r"^the species list holds 34 atoms, i-PI sent 35$"),
        (dict(), np.eye(3) * 20.0, 1, r"^without template or symbols the last two atoms are H; got 1 atoms$"),
    ],
)
def test_requests_the_model_cannot_serve_are_refused(kwargs, cell, natoms, message):
    driver = CuHEAMDriver(**kwargs)
    pos = np.arange(3 * natoms, dtype=float).reshape(natoms, 3) * 1.7
    with pytest.raises(ValueError, match=message):
        driver(cell, pos)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(symbols="Cu4OH2"), r"^the Cu/H model has no parameters for O$"),
        (dict(pbc="xw"), r"^pbc must list periodic axes out of 'xyz', got 'xw'$"),
        (dict(symbols="CuH", template="x.xyz"), r"^give either template or symbols, not both$"),
    ],
)
def test_bad_options_are_refused_at_start(kwargs, message):
    with pytest.raises(ValueError, match=message):
        CuHEAMDriver(**kwargs)


def test_small_cell_is_replicated_like_the_calculator():
    """A cell shorter than twice the cutoff: the driver counts every periodic image, as CuHEAM does
    (whose replication is checked against explicit supercells and ASE's EAM)."""
    from ase import Atoms

    from cuheam.calculator import CuHEAM

    a = 3.615
    s = a / np.sqrt(2.0)
    atoms = Atoms("Cu2H", scaled_positions=[[0, 0, 0], [0.5, 0.5, 0.5], [0.5, 0.5, 0.0]], cell=[s, s, a], pbc=True)
    atoms.positions += np.random.default_rng(2).normal(0.0, 0.05, (3, 3))
    atoms.calc = CuHEAM()
    driver = CuHEAMDriver(symbols="Cu2H")
    energy, force, vir, _ = driver(atoms.cell.array.T / BOHR_IN_ANGSTROM, atoms.positions / BOHR_IN_ANGSTROM)
    assert energy == pytest.approx(atoms.get_potential_energy() * EV_IN_HARTREE, rel=1e-12)
    np.testing.assert_allclose(force, atoms.get_forces() * EV_IN_HARTREE * BOHR_IN_ANGSTROM, rtol=1e-10, atol=1e-12)
    # i-PI's virial is -stress x volume (its own ASE driver forms it so)
    stress = atoms.get_stress(voigt=False)
    np.testing.assert_allclose(vir, -stress * atoms.get_volume() * EV_IN_HARTREE, rtol=1e-10, atol=1e-14)


def test_virial_is_minus_the_strain_derivative_of_the_energy():
    """Central differences of the bead energy under a normal strain of cell and positions (hartree)."""
    rng = np.random.default_rng(3)
    cu, h, box = _configuration(rng)
    xyz = np.concatenate([cu, h]) / BOHR_IN_ANGSTROM
    cell = np.diag(box) / BOHR_IN_ANGSTROM
    driver = CuHEAMDriver(pbc="xyz")
    vir = driver(cell, xyz)[2]
    for axis in range(3):
        def energy(t):
            scale = np.ones(3)
            scale[axis] += t
            return driver(cell * scale, xyz * scale)[0]

        assert -vir[axis, axis] == pytest.approx(derivative(energy, 1e-5), rel=1e-6, abs=1e-9)
