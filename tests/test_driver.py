"""The single-configuration driver force_eam_, called natively.

Last two atoms H, all others Cu, one image each, parameters re-read from
./pot.par on every call.
"""

from __future__ import annotations

import numpy as np
import pytest

import reference
from helpers import gradient, write_potpar

BOX = (8.3, 7.9, 8.6)


def coordinates(ndim, seed, box=BOX, dmin=1.9):
    """ndim coordinates: ndim // 3 well separated atoms, then any leftovers."""
    rng = np.random.default_rng(seed)
    n = ndim // 3
    pos = []
    while len(pos) < n:
        x = rng.uniform(0.0, 1.0, 3) * np.asarray(box)
        if all(np.linalg.norm(reference.minimum_image(x - y, box)) > dmin for y in pos):
            pos.append(x)
    r = np.concatenate([np.ravel(pos), rng.uniform(-3.0, 3.0, ndim - 3 * n)])
    return r


def fcc_500(a=3.615, jitter=0.06, seed=5):
    """A 5 x 5 x 5 fcc Cu crystal of 500 atoms, slightly disordered."""
    basis = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    cells = np.array([[i, j, k] for i in range(5) for j in range(5) for k in range(5)])
    pos = (cells[:, None, :] + basis[None, :, :]).reshape(-1, 3) * a
    pos += np.random.default_rng(seed).uniform(-jitter, jitter, pos.shape)
    return pos.ravel(), (5 * a, 5 * a, 5 * a)


def assert_matches_reference(f, u, params, box, r):
    f_ref, u_ref = reference.force_eam_reference(params, box, r)
    assert u == pytest.approx(u_ref, rel=1e-12)
    scale = max(1.0, float(np.max(np.abs(f_ref))))
    np.testing.assert_allclose(f, f_ref, rtol=1e-12, atol=1e-12 * scale)


@pytest.mark.parametrize("ndim", [6, 9, 10, 11, 12, 30, 31])
def test_driver_matches_reference(core, in_potpar_dir, params, ndim):
    r = coordinates(ndim, seed=ndim)
    f, u = core.force_eam(BOX, r)
    assert f.shape == (ndim,)
    assert_matches_reference(f, u, params, BOX, r)
    n = ndim // 3
    # coordinates after the last whole atom are copied and get force 0
    assert np.all(f[3 * n:] == 0.0)
    np.testing.assert_array_equal(core.view(core.eam_block().ra)[:ndim], r)


@pytest.mark.parametrize("tail", [[np.nan], [np.inf, np.nan]], ids=["ndim 10", "ndim 11"])
def test_driver_accepts_anything_in_coordinates_of_no_atom(core, in_potpar_dir, tail):
    r9 = coordinates(9, seed=21)
    f9, u9 = core.force_eam(BOX, r9)
    r = np.r_[r9, tail]
    # The driver's own state check looks at the coordinates of atoms only
    # (asked first, so that a refusal fails the test instead of ending it).
    core.set_state(BOX, r, [1, 2, 3], ncucl=1, ncuq=0, nh=2)
    assert core.check_state() == (0, "")
    f, u = core.force_eam(BOX, r)
    assert u == u9
    np.testing.assert_array_equal(f[:9], f9)
    np.testing.assert_array_equal(f[9:], 0.0)


def test_largest_configuration(core, in_potpar_dir, params):
    r, box = fcc_500()
    assert len(r) == 1500
    f, u = core.force_eam(box, r)
    assert f.shape == (1500,)
    assert_matches_reference(f, u, params, box, r)
    e, c = core.eam_block(), core.counters_block()
    assert (e.natoms, e.ncoo, c.ncucl, c.nh) == (500, 1500, 498, 2)


def test_driver_forces_are_minus_gradient(core, in_potpar_dir):
    r = coordinates(15, seed=3)
    f, _ = core.force_eam(BOX, r)
    fd = -gradient(lambda x: core.force_eam(BOX, x)[1], r, 1e-5)
    np.testing.assert_allclose(f, fd, rtol=1e-6, atol=1e-6 * np.max(np.abs(f)))


@pytest.mark.parametrize("ndim", [6, 9, 11, 30])
def test_state_after_a_call(core, in_potpar_dir, params, ndim):
    core.fill_blocks(0x7F)
    e = core.eam_block()
    e.nim = 12345
    r = coordinates(ndim, seed=100 + ndim)
    f, u = core.force_eam(BOX, r)
    c, p = core.counters_block(), core.eamdblexp_block()
    n = ndim // 3
    assert (e.ncoo, e.natoms, e.nimrp, e.nimpo, e.nim) == (ndim, n, 1, 1, 12345)
    assert (c.ncucl, c.ncuq, c.nh) == (n - 2, 0, 2)
    assert list(e.iatclass[:n]) == list(range(1, n + 1))
    assert list(e.pl) == list(BOX)
    assert p.rcut2 == params["rcut"] * params["rcut"]
    assert p.rskin2 == params["rskin"] * params["rskin"]
    assert all(core.get_params()[k] == params[k] for k in reference.EAMDBLEXP_FIELDS)
    assert e.utot == u
    np.testing.assert_array_equal(core.view(e.fa)[:ndim], f)
    # eamh2cu on its own evaluates the same configuration again
    u2, f2 = core.eamh2cu()
    assert u2 == u
    np.testing.assert_array_equal(f2, f)


def test_fewer_atoms_after_more(core, in_potpar_dir, params):
    big = coordinates(30, seed=1)
    core.force_eam(BOX, big)
    small = coordinates(12, seed=2)
    f, u = core.force_eam(BOX, small)
    assert f.shape == (12,)
    assert_matches_reference(f, u, params, BOX, small)
    e = core.eam_block()
    # the old tail stays in place and is not used
    np.testing.assert_array_equal(core.view(e.ra)[12:30], big[12:30])
    assert list(e.iatclass[4:10]) == list(range(5, 11))
    # and the same small configuration alone gives the same numbers
    core.zero_blocks()
    f_alone, u_alone = core.force_eam(BOX, small)
    assert u_alone == u
    np.testing.assert_array_equal(f_alone, f)


def test_editing_potpar_between_calls(core, in_potpar_dir, params):
    r = coordinates(15, seed=7)
    f1, u1 = core.force_eam(BOX, r)
    f1b, u1b = core.force_eam(BOX, r)
    assert u1b == u1
    np.testing.assert_array_equal(f1b, f1)
    changed = dict(params, dacucu=params["dacucu"] * 1.05, fh2=params["fh2"] + 0.1)
    write_potpar(in_potpar_dir, changed)
    f2, u2 = core.force_eam(BOX, r)
    assert u2 != u1
    assert_matches_reference(f2, u2, changed, BOX, r)


def test_hand_set_parameters_are_replaced_by_the_file(core, in_potpar_dir, params):
    r = coordinates(12, seed=8)
    f1, u1 = core.force_eam(BOX, r)
    core.set_params({"dacucu": 1.0, "rcut2": 0.0, "fcu1": 5.0})
    core.set_shifts({"phicutcucu": 3.0})
    f2, u2 = core.force_eam(BOX, r)
    assert u2 == u1
    np.testing.assert_array_equal(f2, f1)


def test_box_is_copied_on_every_call(core, in_potpar_dir, params):
    r = coordinates(12, seed=9)
    core.force_eam(BOX, r)
    other = (6.1, 0.0, 9.0)
    f, u = core.force_eam(other, r)
    assert list(core.eam_block().pl) == list(other)
    assert_matches_reference(f, u, params, other, r)
