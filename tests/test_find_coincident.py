"""eam_find_coincident: the evaluation's collision test without the process stop.

Oracles: the pairs that the real evaluation stops on (tests/test_collision.py
checks them in a subprocess), and a plain Python loop over the visiting order
with the evaluation's own geometry (Python floats are IEEE doubles: the same
operations give the same bits)."""

from __future__ import annotations

import math

import numpy as np
import pytest

import native
import reference
from helpers import run_python
from test_bit_identity import kernel_sets, lib
from test_collision import CASES, EVALUATE_NATIVELY


def first_collision(st):
    """The first listed pair, in visiting order, whose squared separation is not above 0."""
    (ii, jj, *_), _, _ = reference.pair_list(st["iatclass"], st["ncucl"], st["ncuq"], st["nh"], st["nimrp"],
                                            st["nimpo"])
    ra, box = st["ra"], st["box"]
    for i, j in zip(ii, jj):
        sum2 = 0.0
        for ax in range(3):
            d = ra[3 * (j - 1) + ax] - ra[3 * (i - 1) + ax]
            if abs(d) > 0.5 * box[ax]:
                d = d * (1.0 - box[ax] / abs(d))
            sum2 = sum2 + d * d
        if sum2 <= 0.0:
            return i, j
    return None


@pytest.fixture(params=kernel_sets(), ids=lambda which: f"kernels{which}")
def kernels(request):
    """The search's screen runs with the kernels eam_select_kernels chose: each selection in turn."""
    so = lib()
    so.eam_select_kernels(request.param)
    yield request.param
    so.eam_select_kernels(1)


def find(st):
    native.set_state(st["box"], st["ra"], st["iatclass"], st["ncucl"], st["ncuq"], st["nh"], st["nimrp"],
                     st["nimpo"], natoms=st.get("natoms"))
    before = native.block_bytes()
    hit = native.find_coincident()
    assert native.block_bytes() == before  # reads only
    return hit


@pytest.mark.parametrize("name", sorted(CASES))
def test_finds_the_pair_the_evaluation_stops_on(kernels, name):
    st, pair = CASES[name]
    assert find(st) == pair


def random_state(seed):
    """Atoms on a coarse grid, some moved by whole box lengths or by tiny amounts, so that exact
    coincidences, near misses and images across the box all occur; Cu and H with several images."""
    rng = np.random.default_rng(seed)
    box = rng.choice([0.0, 6.0, 7.5, 9.25], size=3)
    ncu = int(rng.integers(0, 40))
    nh = int(rng.integers(0, 6))
    p = int(rng.choice([1, 2, 3]))
    natoms = ncu + nh * p
    x = rng.integers(0, 4, size=(natoms, 3)) * 1.5 + rng.integers(0, 3, size=(natoms, 1)) * 0.25
    moves = rng.integers(0, 8, size=(natoms, 3))
    span = np.where(box > 0.0, box, 9.0)
    x = np.where(moves == 1, x + span, x)                      # one box length: coincides
    x = np.where(moves == 2, x - span, x)
    x = np.where(moves == 3, x + 2.0 * span, x)                # two box lengths: shifted once only
    x = np.where(moves == 4, x + 1e-170, x)                    # the square underflows to 0
    x = np.where(moves == 5, x + 1e-150, x)                    # the square does not
    x = np.where(moves == 6, x * (1.0 + 2.0 ** -52), x)        # one unit in the last place
    iatclass = list(rng.permutation(np.arange(1, ncu + 1))) + [ncu + 1 + h * p for h in range(nh)]
    return dict(ra=[float(v) for v in x.ravel()], iatclass=[int(a) for a in iatclass], ncucl=ncu, ncuq=0, nh=nh,
                nimrp=p, nimpo=1, box=tuple(float(b) for b in box))


@pytest.mark.parametrize("seed", range(40))
def test_agrees_with_the_visiting_order_on_random_states(kernels, seed):
    st = random_state(seed)
    assert find(st) == first_collision(st)


@pytest.mark.parametrize("seed", [s for s in range(40) if 0.0 in random_state(s)["box"]])
def test_an_infinite_box_length_finds_what_a_zero_one_finds(kernels, seed):
    # Both leave the axis open: the shift never fires for inf, and leaves
    # the separation unchanged for 0.
    st = random_state(seed)
    infinite = dict(st, box=tuple(math.inf if b == 0.0 else b for b in st["box"]))
    assert find(infinite) == find(st) == first_collision(infinite)


def states_off_the_screen():
    """States the single-precision screen does not take: coordinates beyond 1e30, a box beyond
    1e30, image ranges that overlap (more than 500 listed atoms); and the second group skipped."""
    far = dict(ra=[1e31, 0.0, 0.0, 2e31, 0.0, 0.0, 1e31, 0.0, 0.0], iatclass=[1, 2, 3], ncucl=3, ncuq=0, nh=0,
               nimrp=1, nimpo=1, box=(0.0, 0.0, 0.0))
    wide = dict(ra=[1.0, 0.0, 0.0, 1.0 + 3e31, 0.0, 0.0], iatclass=[1, 2], ncucl=2, ncuq=0, nh=0, nimrp=1,
                nimpo=1, box=(3e31, 0.0, 0.0))
    rng = np.random.default_rng(3)
    ra = [float(v) for v in rng.uniform(0.0, 20.0, 3 * 30)]
    ra[3 * 28: 3 * 29] = ra[3 * 12: 3 * 13]  # atoms 13 and 29 coincide
    overlap = dict(ra=ra, iatclass=[1, 2] + [3 + h % 24 for h in range(100)], ncucl=2, ncuq=0, nh=100, nimrp=5,
                   nimpo=1, box=(20.0, 20.0, 20.0), natoms=30)
    second = dict(ra=[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0], iatclass=[1, 3, 2, 4], ncucl=2,
                  ncuq=1, nh=1, nimrp=1, nimpo=1, box=(5.0, 5.0, 5.0))
    return {"far": (far, (1, 3)), "wide box": (wide, (1, 2)), "overlapping images": (overlap, None),
            "second group": (second, (3, 4))}


@pytest.mark.parametrize("name", sorted(states_off_the_screen()))
def test_states_off_the_screen(kernels, name):
    st, expected = states_off_the_screen()[name]
    expected = expected or first_collision(st)
    assert expected is not None
    assert find(st) == expected == first_collision(st)


def test_no_collision_and_invalid_state():
    st = dict(ra=[0.0, 0.0, 0.0, 1.0, 0.0, 0.0], iatclass=[1, 2], ncucl=2, ncuq=0, nh=0, nimrp=1, nimpo=1,
              box=(3.0, 3.0, 3.0))
    assert find(st) is None
    native.set_state(st["box"], st["ra"], [1, 3], 2, 0, 0)  # atom 3 beyond natoms = 2
    with pytest.raises(ValueError, match=r"^the configuration blocks are inconsistent: eam.iatclass\[1\] = 3"):
        native.find_coincident()


def test_a_found_pair_is_where_the_evaluation_stops():
    """One random state with a collision, end to end: the process stop names the same pair."""
    for seed in range(40):
        st = random_state(seed)
        if first_collision(st) is not None:
            break
    i, j = find(st)
    rc, out, err = run_python(EVALUATE_NATIVELY.format(state=st))
    assert rc == 3, (rc, out, err)
    assert out == reference.collision_line(i, j)
