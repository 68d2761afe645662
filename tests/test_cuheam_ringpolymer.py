"""cuheam.RingPolymer: multi-image H on classical Cu through the state blocks.

Oracles: the classical driver eam.force_eam (P images at one place), the
straightforward reference evaluation of tests/reference.py (arbitrary images),
and central differences of the energy.
"""

from __future__ import annotations

import os
import shutil

import numpy as np
import pytest

import reference
from helpers import derivative

eam = pytest.importorskip("eam")
from cuheam.ringpolymer import MAXATOMS, RingPolymer  # noqa: E402

A0 = 3.615  # Cu lattice constant of the test configurations (A)


def slab_with_h2(rng, size=(4, 4, 2), height=1.3, jitter=0.05):
    """A Cu(100) slab (x, y periodic, z open) and an H2 molecule above a hollow site.

    Returns (cu (nCu, 3), h (2, 3), box).  The Cu atoms are displaced at random
    by up to ``jitter`` A so that no force vanishes by symmetry, and every
    coordinate lies inside the box.
    """
    from ase.build import fcc100

    slab = fcc100("Cu", size=size, a=A0, vacuum=0.0, periodic=False)
    cell = slab.cell.lengths()
    cu = slab.positions + rng.uniform(-jitter, jitter, slab.positions.shape)
    top = slab.positions[:, 2].max()
    d = A0 / np.sqrt(2.0)
    hollow = np.array([d, d, top + height])
    h = np.array([hollow + [-0.37, 0.05, 0.02], hollow + [0.37, -0.03, -0.04]])
    box = np.array([cell[0], cell[1], 0.0])
    cu[:, :2] %= box[:2]  # inside the box, so that nothing is folded back
    return cu, h, box


def reference_evaluation(rp, cu, beads):
    """Energy, Cu forces and image forces from tests/reference.py."""
    ncu, (nh, p) = cu.shape[0], beads.shape[:2]
    n = ncu + nh * p
    iatclass = list(range(1, ncu + 1)) + [ncu + 1 + h * p for h in range(nh)]
    params = rp.parameters()
    ra = np.concatenate([cu.ravel(), beads.ravel()])
    u, fa = reference.energy_forces(params, params, rp.box, ra, iatclass, ncu, 0, nh, p, 1, n, 3 * n)
    fa = fa.reshape(n, 3)
    return u, fa[:ncu], fa[ncu:].reshape(nh, p, 3)


@pytest.fixture
def potpar(tmp_path, write_potpar):
    """The standard test parameter set in a pot.par of its own directory."""
    d = tmp_path / "params"
    d.mkdir()
    return write_potpar(d)


@pytest.mark.parametrize("nimages", [1, 2, 3, 8])
def test_coincident_images_reproduce_classical(potpar, nimages, monkeypatch):
    rng = np.random.default_rng(11)
    cu, h, box = slab_with_h2(rng)
    monkeypatch.chdir(potpar.parent)
    f, u = eam.force_eam(box, np.concatenate([cu.ravel(), h.ravel()]))
    f = f.reshape(-1, 3)

    beads = np.repeat(h[:, None, :], nimages, axis=1)
    energy, fcu, fh = RingPolymer(cu, beads, box, potpar=potpar).evaluate()

    assert energy == pytest.approx(u[0], rel=1e-13, abs=1e-13)
    np.testing.assert_allclose(fcu, f[:-2], rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(fh, np.repeat(f[-2:, None, :] / nimages, nimages, axis=1), rtol=1e-12, atol=1e-12)
    if nimages == 1:
        # Same atoms, same order, same class list: the same arithmetic.
        assert energy == u[0]
        assert np.array_equal(fcu, f[:-2]) and np.array_equal(fh[:, 0], f[-2:])


@pytest.mark.parametrize(
    "ncu_size, nh, nimages",
    [
        ((4, 4, 2), 2, 1),
        ((4, 4, 2), 2, 4),
        ((4, 4, 1), 3, 7),
        ((4, 4, 2), 1, 5),   # no H-H pairs
        ((4, 4, 2), 0, 3),   # Cu alone
        (None, 3, 6),        # H alone
    ],
)
def test_matches_reference_evaluation(potpar, ncu_size, nh, nimages):
    rng = np.random.default_rng(5)
    if ncu_size is None:
        cu = np.zeros((0, 3))
        box = np.array([10.0, 10.0, 0.0])
        centres = np.array([[1.0, 1.0, 1.0], [1.6, 1.2, 0.8], [1.2, 1.9, 1.4]])
    else:
        cu, h, box = slab_with_h2(rng, size=ncu_size)
        centres = np.concatenate([h, h[:1] + [0.9, 1.1, 0.3]])[:nh]
    beads = centres[:, None, :] + rng.normal(0.0, 0.12, (nh, nimages, 3))
    rp = RingPolymer(cu, beads, box, potpar=potpar)
    energy, fcu, fh = rp.evaluate()
    u, rfcu, rfh = reference_evaluation(rp, cu, beads)
    assert energy == pytest.approx(u, rel=1e-11, abs=1e-11)
    np.testing.assert_allclose(fcu, rfcu, rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(fh, rfh, rtol=1e-10, atol=1e-10)


def test_forces_are_minus_the_energy_gradient(potpar):
    rng = np.random.default_rng(3)
    cu, h, box = slab_with_h2(rng, size=(4, 4, 1))
    p = 3
    beads = h[:, None, :] + rng.normal(0.0, 0.1, (2, p, 3))
    rp = RingPolymer(cu, beads, box, potpar=potpar)
    _, fcu, fh = rp.evaluate()
    coords = [("cu", (5, 2)), ("cu", (6, 0)), ("h", (0, 0, 2)), ("h", (1, 2, 0)), ("h", (1, 1, 1))]
    for kind, idx in coords:
        def energy(t):
            c, b = cu.copy(), beads.copy()
            (c if kind == "cu" else b)[idx] += t
            return rp.evaluate(c, b)[0]

        numeric = -derivative(energy, 1e-5)
        analytic = (fcu if kind == "cu" else fh)[idx]
        assert analytic == pytest.approx(numeric, abs=2e-7), (kind, idx)


def test_atoms_outside_the_box_are_folded_back(potpar):
    rng = np.random.default_rng(8)
    cu, h, box = slab_with_h2(rng)
    beads = h[:, None, :] + rng.normal(0.0, 0.1, (2, 4, 3))
    inside = RingPolymer(cu, beads, box, potpar=potpar).evaluate()
    shift_cu = np.zeros_like(cu)
    shift_cu[::2, 0] = 2.0 * box[0]
    shift_cu[1::3, 1] = -box[1]
    shift_h = np.zeros_like(beads)
    shift_h[0, 1, 0] = -3.0 * box[0]
    shift_h[1, :, 1] = box[1]
    outside = RingPolymer(cu + shift_cu, beads + shift_h, box, potpar=potpar).evaluate()
    assert outside[0] == pytest.approx(inside[0], rel=1e-12)
    np.testing.assert_allclose(outside[1], inside[1], atol=1e-11)
    np.testing.assert_allclose(outside[2], inside[2], atol=1e-11)


def test_an_infinite_box_length_is_an_open_axis(potpar):
    # A slab periodic in x and y, or in x only, its open axes given as 0 or
    # as inf: the same bits.
    rng = np.random.default_rng(8)
    cu, h, box = slab_with_h2(rng)
    beads = h[:, None, :] + rng.normal(0.0, 0.1, (2, 4, 3))
    for lengths in ([box[0], box[1], 0.0], [box[0], 0.0, 0.0]):
        zero = RingPolymer(cu, beads, lengths, potpar=potpar)
        infinite = RingPolymer(cu, beads, [np.inf if b == 0.0 else b for b in lengths], potpar=potpar)
        assert infinite.box.tolist() == zero.box.tolist() == lengths
        assert infinite.replication == zero.replication
        e0, fcu0, fh0 = zero.evaluate()
        e1, fcu1, fh1 = infinite.evaluate()
        assert (e1, fcu1.tobytes(), fh1.tobytes()) == (e0, fcu0.tobytes(), fh0.tobytes())
        assert np.isfinite(e1) and np.all(np.isfinite(fcu1)) and np.all(np.isfinite(fh1))


def test_parameters_are_private_to_the_object(potpar, tmp_path, monkeypatch, write_potpar):
    rng = np.random.default_rng(2)
    cu, h, box = slab_with_h2(rng)
    beads = h[:, None, :] + rng.normal(0.0, 0.1, (2, 3, 3))
    rp = RingPolymer(cu, beads, box, potpar=potpar)
    first = rp.evaluate()

    # Another user loads a different parameter set and edits the blocks by hand.
    other = reference.standard_params()
    other["dahcu"] *= 2.0
    other["fh2"] += 0.5
    otherdir = tmp_path / "other"
    otherdir.mkdir()
    write_potpar(otherdir, other)
    monkeypatch.chdir(otherdir)
    eam.force_eam(box, np.concatenate([cu.ravel(), h.ravel()]))
    eam.eamdblexp.fcu1 = 99.0
    eam.cutoff_values.phicuthcu = -3.0

    again = rp.evaluate()
    assert again[0] == first[0]
    assert np.array_equal(again[1], first[1]) and np.array_equal(again[2], first[2])

    changed = RingPolymer(cu, beads, box, potpar=otherdir / "pot.par").evaluate()
    assert changed[0] != pytest.approx(first[0], rel=1e-6)
    assert rp.evaluate()[0] == first[0]


def test_parameter_file_of_any_name_and_working_directory_restored(potpar, tmp_path, monkeypatch):
    rng = np.random.default_rng(4)
    cu, h, box = slab_with_h2(rng)
    beads = h[:, None, :] + rng.normal(0.0, 0.1, (2, 2, 3))
    renamed = tmp_path / "cu-h.params"
    shutil.copyfile(potpar, renamed)
    here = tmp_path / "elsewhere"
    here.mkdir()
    monkeypatch.chdir(here)
    a = RingPolymer(cu, beads, box, potpar=potpar).evaluate()
    b = RingPolymer(cu, beads, box, potpar=renamed).evaluate()
    assert os.getcwd() == str(here)
    assert sorted(os.listdir(tmp_path)) == sorted(["params", "cu-h.params", "elsewhere"])
    assert a[0] == b[0]


def test_bundled_parameter_file_is_the_default():
    from cuheam.potpar import default_potpar

    rng = np.random.default_rng(6)
    cu, h, box = slab_with_h2(rng)
    rp = RingPolymer(cu, h[:, None, :], box)
    assert rp.potpar == os.path.abspath(default_potpar())
    assert np.isfinite(rp.evaluate()[0])


def test_bad_parameter_file_raises_and_the_process_survives(tmp_path):
    from cuheam.potpar import PotParError

    bad = tmp_path / "pot.par"
    bad.write_text("4.961 0.45\n" + "1.0 " * 53 + "\n")  # one table number short
    cu = np.zeros((1, 3))
    beads = np.array([[[2.0, 0.0, 0.0]], [[0.0, 2.0, 0.0]]])
    with pytest.raises(PotParError) as info:
        RingPolymer(cu, beads, [0.0, 0.0, 0.0], potpar=bad)
    assert str(bad) in str(info.value)
    with pytest.raises(FileNotFoundError):
        RingPolymer(cu, beads, [0.0, 0.0, 0.0], potpar=tmp_path / "missing.par")
    # Still alive, and the module still works.
    assert np.isfinite(RingPolymer(cu, beads, [0.0, 0.0, 0.0]).evaluate()[0])


def test_limit_of_500_atoms(potpar):
    cu = np.array([[0.0, 0.0, 0.0]]) + 3.0 * np.arange(10)[:, None] * [1.0, 0.0, 0.0]
    beads = np.zeros((2, 245, 3)) + [[[0.0, 5.0, 0.0]], [[0.0, 6.0, 0.0]]]
    beads = beads + np.linspace(0.0, 0.5, 245)[None, :, None] * [0.0, 0.0, 1.0]
    rp = RingPolymer(cu, beads, [0.0, 0.0, 0.0], potpar=potpar)
    assert rp.natoms == MAXATOMS
    assert np.isfinite(rp.evaluate()[0])
    with pytest.raises(ValueError, match=r"^10 Cu atoms and 2 H atoms of 246 images each make 502 atoms; "
                                         r"the module holds at most 500; for larger systems tabulate"):
        RingPolymer(cu, np.zeros((2, 246, 3)), [0.0, 0.0, 0.0], potpar=potpar)


@pytest.mark.parametrize(
    "cu, beads, box, message",
    [
        (np.zeros((4, 2)), np.zeros((1, 1, 3)), [0, 0, 0], r"^cu_positions must have shape \(nCu, 3\), got \(4, 2\)$"),
        (np.zeros((2, 3)), np.zeros((2, 3)), [0, 0, 0], r"^h_beads must have shape \(nH, P, 3\), got \(2, 3\)$"),
        (np.zeros((2, 3)), np.zeros((2, 0, 3)), [0, 0, 0],
         r"^h_beads must hold at least one image per H atom \(P >= 1\), got shape \(2, 0, 3\)$"),
        ([[0, 0, 0], [1, np.nan, 0]], np.ones((1, 1, 3)), [0, 0, 0],
         r"^cu_positions holds a coordinate that is not finite \(Cu atom 1: \[1.0, nan, 0.0\]\)$"),
        ([[0, 0, 0]], [[[1, 1, 1], [1, 1, 1], [1, 1, np.inf]]], [0, 0, 0],
         r"^h_beads holds a coordinate that is not finite \(H atom 0, image 2: \[1.0, 1.0, inf\]\)$"),
        ([[0, 0, 0]], np.ones((1, 1, 3)), [5.0, -1.0, 0.0],
         r"^box lengths must be >= 0 \(0 or inf: open axis\), got \[5.0, -1.0, 0.0\]$"),
        ([[0, 0, 0]], np.ones((1, 1, 3)), [5.0, np.nan, 0.0],
         r"^box lengths must be >= 0 \(0 or inf: open axis\), got \[5.0, nan, 0.0\]$"),
        ([[0, 0, 0]], np.ones((1, 1, 3)), [5.0, -np.inf, 0.0],
         r"^box lengths must be >= 0 \(0 or inf: open axis\), got \[5.0, -inf, 0.0\]$"),
        ([[0, 0, 0]], np.ones((1, 1, 3)), [5.0, 5.0], r"^box must hold 3 lengths, got shape \(2,\)$"),
        (np.zeros((0, 3)), np.zeros((0, 1, 3)), [0, 0, 0],
         r"^the configuration holds no atom \(cu_positions and h_beads are both empty\)$"),
    ],
)
def test_invalid_input_is_refused(potpar, cu, beads, box, message):
    with pytest.raises(ValueError, match=message):
        RingPolymer(cu, beads, box, potpar=potpar)


@pytest.mark.parametrize("box, reps", [([5.0, 0.0, 0.0], (2, 1, 1)), ([3.7, 12.0, 4.2], (3, 1, 3))])
def test_short_box_equals_its_explicit_replication(potpar, box, reps):
    """A box shorter than twice the cutoff is replicated with every bead image copied along with its
    atom: energy per box and forces on the given atoms and images equal those of the supercell given
    explicitly, and those of the reference evaluation of that supercell."""
    rng = np.random.default_rng(21)
    box = np.array(box)
    span = np.where(box > 0.0, box, 6.0)
    cu = rng.uniform(0.0, 1.0, (3, 3)) * span
    beads = rng.uniform(0.0, 1.0, (2, 1, 3)) * span + rng.normal(0.0, 0.1, (2, 4, 3))
    rp = RingPolymer(cu, beads, box, potpar=potpar)
    assert rp.replication == reps
    energy, fcu, fh = rp.evaluate()

    shifts = np.indices(reps).reshape(3, -1).T * box
    big_cu = np.concatenate([cu + t for t in shifts])
    big_beads = np.concatenate([beads + t for t in shifts])
    big = RingPolymer(big_cu, big_beads, box * reps, potpar=potpar)
    assert big.replication == (1, 1, 1)
    e_big, fcu_big, fh_big = big.evaluate()
    copies = len(shifts)
    assert energy == pytest.approx(e_big / copies, rel=1e-12)
    np.testing.assert_allclose(fcu, fcu_big[: len(cu)], rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(fh, fh_big[: len(beads)], rtol=1e-10, atol=1e-10)
    u, rfcu, rfh = reference_evaluation(big, big_cu, big_beads)
    assert energy == pytest.approx(u / copies, rel=1e-11)
    np.testing.assert_allclose(fh, rfh[: len(beads)], rtol=1e-9, atol=1e-9)


def test_replication_beyond_500_atoms_is_refused_with_the_lammps_route(potpar):
    rcut = reference.standard_params()["rcut"]
    message = (rf"^the periodic box 2 x 2 x 0 A is shorter than twice the cutoff radius \(2 x {rcut:g} A\) along a "
               r"periodic axis; replicated 5 x 5 x 1 so that the module counts every periodic image it holds "
               r"21 x 25 = 525 atoms, more than the module's 500; for larger systems tabulate the potential for "
               r"LAMMPS \(`cuheam export-setfl`, or cuheam.write_setfl\) and run LAMMPS, or ASE's LAMMPSlib "
               r"calculator \(see docs/lammps.md\)$")
    with pytest.raises(ValueError, match=message):
        RingPolymer([[0.0, 0.0, 0.0]], np.ones((2, 10, 3)), [2.0, 2.0, 0.0], potpar=potpar)


def test_positions_must_keep_their_shapes(potpar):
    rp = RingPolymer(np.zeros((2, 3)) + [[0, 0, 0], [2.5, 0, 0]], np.ones((1, 3, 3)), [0, 0, 0], potpar=potpar)
    with pytest.raises(ValueError, match=r"^h_beads has shape \(1, 4, 3\), this RingPolymer holds \(1, 3, 3\)$"):
        rp.set_positions(h_beads=np.ones((1, 4, 3)))
    with pytest.raises(ValueError, match=r"^cu_positions has shape \(3, 3\), this RingPolymer holds \(2, 3\)$"):
        rp.evaluate(cu_positions=np.zeros((3, 3)))


# Two H atoms of 3 images over two Cu atoms in a periodic box of 10 A along x.
_CU = [[0.0, 0.0, 0.0], [2.5, 0.0, 0.0]]
_H = [[[1.0, 1.5, 0.0], [1.1, 1.5, 0.1], [1.2, 1.4, 0.0]], [[1.0, 2.5, 0.0], [1.1, 2.4, 0.2], [1.3, 2.6, 0.1]]]


def _moved(cu=None, h=None):
    c, b = np.array(_CU), np.array(_H)
    for idx, value in (cu or {}).items():
        c[idx] = value
    for idx, value in (h or {}).items():
        b[idx] = value
    return c, b


@pytest.mark.parametrize(
    "cu, beads, message",
    [
        (*_moved(cu={1: [0.0, 0.0, 0.0]}), r"^Cu 0 and Cu 1 are at the same place \[0.0, 0.0, 0.0\]"),
        (*_moved(cu={1: [10.0, 0.0, 0.0]}), r"^Cu 0 and Cu 1 are at the same place \[0.0, 0.0, 0.0\]"),
        (*_moved(h={(1, 2): [2.5, 0.0, 0.0]}), r"^Cu 1 and H 1 image 2 are at the same place \[2.5, 0.0, 0.0\]"),
        (*_moved(h={(1, 1): [1.1, 1.5, 0.1]}), r"^H 0 image 1 and H 1 image 1 are at the same place \[1.1, 1.5, 0.1\] "
                                               r"\(after the minimum image\); the module would end the process$"),
    ],
)
def test_coincident_atoms_raise_instead_of_ending_the_process(potpar, cu, beads, message):
    rp = RingPolymer(np.array(_CU), np.array(_H), [10.0, 0.0, 0.0], potpar=potpar)
    with pytest.raises(ValueError, match=message):
        rp.evaluate(cu, beads)


@pytest.mark.parametrize(
    "cu, beads",
    [
        _moved(h={(1, 0): [1.1, 1.5, 0.1]}),                                  # different image indices
        _moved(h={(0, 1): [1.0, 1.5, 0.0], (0, 2): [1.0, 1.5, 0.0]}),       # images of one H atom
    ],
)
def test_images_that_do_not_interact_may_coincide(potpar, cu, beads):
    rp = RingPolymer(np.array(_CU), np.array(_H), [10.0, 0.0, 0.0], potpar=potpar)
    energy, fcu, fh = rp.evaluate(cu, beads)
    u, rfcu, rfh = reference_evaluation(rp, cu, beads)
    assert energy == pytest.approx(u, rel=1e-11)
    np.testing.assert_allclose(fh, rfh, rtol=1e-10, atol=1e-10)


def test_threads_do_not_mix_their_configurations(potpar):
    """Two threads evaluating two ring polymers (of 1 and of 3 images) over and over, with the
    interpreter switching threads as often as it can: each gets its own numbers every time."""
    import sys
    import threading

    rng = np.random.default_rng(31)
    objects = []
    for nimages in (1, 3):
        cu, h, box = slab_with_h2(rng)
        objects.append(RingPolymer(cu, h[:, None, :] + rng.normal(0.0, 0.1, (2, nimages, 3)), box, potpar=potpar))
    expected = [rp.evaluate() for rp in objects]
    differ = [0, 0]

    def run(k):
        for _ in range(300):
            got = objects[k].evaluate()
            same = got[0] == expected[k][0] and all(np.array_equal(g, w) for g, w in zip(got[1:], expected[k][1:]))
            differ[k] += not same

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=run, args=(k,)) for k in (0, 1)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
    finally:
        sys.setswitchinterval(old)
    assert differ == [0, 0]
