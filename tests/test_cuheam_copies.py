"""Copies of cuheam.CuHEAM: copy.deepcopy, pickling, multiprocessing pools (spawn and fork) and an
ASE NEB whose images carry copies of one calculator.  Oracle: the original calculator on the same
configurations, bit for bit."""

from __future__ import annotations

import copy
import multiprocessing
import pickle

import numpy as np
import pytest

ase = pytest.importorskip("ase")

from ase import Atoms  # noqa: E402
from ase.build import bulk  # noqa: E402

from cuheam.calculator import CuHEAM  # noqa: E402
from cuheam.structures import cu100_slab  # noqa: E402


def configurations(n=3):
    """Rattled periodic Cu(3x3x3 cubic cells) with two H, and an open Cu cluster with H."""
    out = []
    rng = np.random.default_rng(41)
    for k in range(n):
        atoms = bulk("Cu", "fcc", a=3.615, cubic=True).repeat(3)
        atoms += Atoms("H2", positions=[[1.8, 0.0, 0.0], [5.4, 1.8, 3.6]])
        atoms.positions += rng.normal(0.0, 0.05, size=atoms.positions.shape)
        out.append(atoms)
    cluster = Atoms("Cu4H", positions=[[0, 0, 0], [2.5, 0, 0], [0, 2.5, 0], [0, 0, 2.5], [1.2, 1.2, 1.3]])
    out.append(cluster)
    return out


def results(calc, atoms):
    atoms = atoms.copy()
    atoms.calc = calc
    out = {"energy": atoms.get_potential_energy(), "forces": atoms.get_forces()}
    if atoms.pbc.all():
        out["stress"] = atoms.get_stress()
    return out


def assert_same_bits(got, expected):
    assert got.keys() == expected.keys()
    for name in expected:
        np.testing.assert_array_equal(got[name], expected[name], err_msg=name)


def evaluate_all(calc_and_atoms):
    """Pool worker: the results of one calculator (a pickled copy) on one configuration."""
    calc, atoms = calc_and_atoms
    return results(calc, atoms)


@pytest.fixture(scope="module")
def used_calc():
    """A calculator that has evaluated (its evaluator and snapshot exist)."""
    calc = CuHEAM()
    results(calc, configurations(1)[0])
    return calc


@pytest.mark.parametrize("how", ["deepcopy", "pickle"])
def test_copy_evaluates_to_the_same_bits(how, used_calc):
    clone = copy.deepcopy(used_calc) if how == "deepcopy" else pickle.loads(pickle.dumps(used_calc))
    assert clone is not used_calc and clone.parameters == used_calc.parameters
    assert clone.rcut == used_calc.rcut
    # the last results travel with the copy, and its snapshot is the system they belong to
    assert clone.atoms is not None and clone.atoms == used_calc.atoms
    assert_same_bits(clone.results, used_calc.results)
    for atoms in configurations():
        assert_same_bits(results(clone, atoms), results(used_calc, atoms))


def test_copy_keeps_its_parameters_when_the_file_changes(tmp_path):
    """A copy carries the loaded values, not a promise to read the file again."""
    from cuheam.potpar import default_potpar

    path = tmp_path / "pot.par"
    path.write_bytes(open(default_potpar(), "rb").read())
    calc = CuHEAM(potpar=path)
    blob = pickle.dumps(calc)
    path.write_text("not a parameter file\n")
    atoms = configurations(1)[0]
    assert_same_bits(results(pickle.loads(blob), atoms), results(calc, atoms))


def test_parameter_set_of_other_block_sizes_is_read_again():
    """Block images of another layout (a build with other parameter blocks) are never handed to this
    build's blocks: unpickling reads the file anew."""
    from cuheam.potpar import load_parameters

    params = load_parameters()
    odd = copy.copy(params)
    shorter = np.dtype([(name, params._eamdblexp.dtype.fields[name][0]) for name in params._eamdblexp.dtype.names[:-1]],
                       align=True)
    odd._eamdblexp = np.zeros((), dtype=shorter)
    back = pickle.loads(pickle.dumps(odd))
    assert back._eamdblexp.dtype == params._eamdblexp.dtype
    assert back._eamdblexp.tobytes() == params._eamdblexp.tobytes()
    assert back._cutoff_values.tobytes() == params._cutoff_values.tobytes()


@pytest.mark.parametrize("method", ["spawn", "fork"])
def test_multiprocessing_pool(method, used_calc):
    """Copies pickled into the workers of a pool give what the original gives here."""
    if method not in multiprocessing.get_all_start_methods():
        pytest.skip(f"no {method} start method on this platform")
    configs = configurations()
    expected = [results(used_calc, atoms) for atoms in configs]
    with multiprocessing.get_context(method).Pool(2) as pool:
        # generous: spawned workers import NumPy, ASE and the module first
        got = pool.map_async(evaluate_all, [(used_calc, atoms) for atoms in configs]).get(timeout=600)
    for g, e in zip(got, expected):
        assert_same_bits(g, e)


def test_neb_with_copies_of_one_calculator():
    """H hopping between two hollows of Cu(100): every image has its own copy of one calculator; the
    band relaxes, its end points and images evaluate to the original calculator's bits, and the
    highest image lies above both ends (over the bridge)."""
    from ase.constraints import FixAtoms
    from ase.mep import NEB
    from ase.optimize import FIRE

    a = 3.615
    slab = cu100_slab(nx=3, ny=3, layers=3)
    top = slab.positions[:, 2].max()
    slab.set_constraint(FixAtoms(indices=np.nonzero(slab.positions[:, 2] < top - 0.1)[0]))
    start, end = slab.copy(), slab.copy()
    start += Atoms("H", positions=[[1.5 * a, a, top + 0.5]])
    end += Atoms("H", positions=[[1.5 * a, 2.0 * a, top + 0.5]])
    original = CuHEAM()
    results(original, start)  # an evaluator exists in the calculator that is copied
    images = [start] + [start.copy() for _ in range(3)] + [end]
    for image in images:
        image.calc = copy.deepcopy(original)
    neb = NEB(images, method="improvedtangent")
    neb.interpolate()
    assert FIRE(neb, logfile=None).run(fmax=0.05, steps=300)
    energies = [image.get_potential_energy() for image in images]
    for image, energy in zip(images, energies):
        assert image.calc is not original
        assert energy == results(original, image)["energy"]
    assert max(energies[1:-1]) > max(energies[0], energies[-1])
