"""The seven potential functions, called natively, against the formulas."""

from __future__ import annotations

import math
import sys

import pytest

import reference

PAIRS = ("cucu", "hcu", "hh")
DENSITIES = ("cu", "h")
EMBEDS = ("cu", "h")
DISTANCES = (0.7, 1.3, 1.9, 2.55, 3.1, 3.61, 4.2, 4.961, 6.3)
SENTINEL = -123456.789

# Hand-set shifts, unlike the ones taken at rcut, to see each subtracted from
# its own function.
ODD_SHIFTS = {
    "phicutcucu": 0.011, "phicuthcu": -0.023, "phicuthh": 0.037, "rhocutcu": -0.041, "rhocuth": 0.053,
    "dphicucudr_r": 1.0, "dphihcudr_r": 2.0, "dphihhdr_r": 3.0, "drhocudr_r": 4.0, "drhohdr_r": 5.0,
}


@pytest.fixture
def loaded(core, params):
    core.set_params(params)
    core.set_shifts(ODD_SHIFTS)
    return core


@pytest.mark.parametrize("kind", PAIRS)
@pytest.mark.parametrize("r", DISTANCES)
def test_pair_functions(loaded, params, kind, r):
    value, deriv = loaded.pair(kind, r)
    v_ref, d_ref = reference.pair(kind, params, ODD_SHIFTS, r)
    assert value == pytest.approx(float(v_ref), rel=1e-12, abs=1e-14)
    assert deriv == pytest.approx(float(d_ref), rel=1e-12, abs=1e-14)


@pytest.mark.parametrize("kind", DENSITIES)
@pytest.mark.parametrize("r", DISTANCES)
@pytest.mark.parametrize("indic", [1, -1, 7])
def test_density_functions(loaded, params, kind, r, indic):
    value, deriv = loaded.density(kind, r, indic=indic, sentinel=SENTINEL)
    v_ref, d_ref = reference.density(kind, params, ODD_SHIFTS, r)
    assert value == pytest.approx(float(v_ref), rel=1e-12, abs=1e-14)
    assert deriv == pytest.approx(float(d_ref), rel=1e-12, abs=1e-14)


@pytest.mark.parametrize("kind", DENSITIES)
@pytest.mark.parametrize("sentinel", [SENTINEL, 0.0, math.inf])
def test_indic_zero_leaves_the_derivative_slot_alone(loaded, params, kind, sentinel):
    value, deriv = loaded.density(kind, 2.55, indic=0, sentinel=sentinel)
    assert deriv == sentinel
    assert value == pytest.approx(float(reference.density(kind, params, ODD_SHIFTS, 2.55)[0]), rel=1e-12)


@pytest.mark.parametrize("kind", DENSITIES)
def test_indic_zero_keeps_an_earlier_derivative(loaded, kind):
    # The same slot passed again with indic = 0 keeps what the previous call wrote.
    import ctypes

    so = loaded.lib()
    routine = getattr(so, loaded.DENSITY_ROUTINES[kind])
    value, deriv = ctypes.c_double(), ctypes.c_double()
    routine(ctypes.byref(ctypes.c_double(2.1)), ctypes.byref(value), ctypes.byref(deriv),
            ctypes.byref(ctypes.c_int32(1)))
    first = deriv.value
    routine(ctypes.byref(ctypes.c_double(3.3)), ctypes.byref(value), ctypes.byref(deriv),
            ctypes.byref(ctypes.c_int32(0)))
    assert deriv.value == first
    assert value.value == loaded.density(kind, 3.3, indic=0)[0]


def ulp_bound(n):
    # Repeated squaring compounds one rounding per multiplication, and the
    # relative error of b^(2^k) grows like 2^k roundings: about |n| + 2 ulps.
    return (abs(n) + 2) * sys.float_info.epsilon


@pytest.mark.parametrize("n", [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 31, 64, -1, -2, -3, -6, -13])
@pytest.mark.parametrize("r", [0.5, 0.93, 1.7, 2.55, 3.0, 4.961])
def test_integer_power(core, n, r):
    # With s = 1, both decay rates 0 and gamma = 0 the density is exactly r^n:
    # (exp(0) + 0 * exp(0)) * (r^n * 1) - 0.
    core.set_params({"scalecu": 1.0, "betaacu": 0.0, "betabcu": 0.0, "gammacu": 0.0, "netacu": n})
    value, _ = core.density("cu", r, indic=0)
    assert value == reference.ipow_squaring(r, n)
    exact = reference.ipow_exact(r, n)
    assert abs(value - exact) <= ulp_bound(n) * abs(exact)


def test_power_zero_is_one_even_at_r_zero(core):
    # n = 0 gives r^0 = 1 for any r, also 0 (the derivative is not asked for).
    core.set_params({"scaleh": 2.5, "betaah": 1.0, "betabh": 3.0, "gammah": 0.5, "netah": 0})
    value, deriv = core.density("h", 0.0, indic=0, sentinel=SENTINEL)
    assert value == 2.5 * 1.5
    assert deriv == SENTINEL


@pytest.mark.parametrize("n", [0, -1, -4, 3])
@pytest.mark.parametrize("kind", DENSITIES)
def test_density_with_other_powers(core, params, kind, n):
    p = dict(params, netacu=n, netah=n)
    core.set_params(p)
    core.set_shifts(ODD_SHIFTS)
    for r in (0.8, 2.2, 4.4):
        value, deriv = core.density(kind, r)
        v_ref, d_ref = reference.density(kind, p, ODD_SHIFTS, r)
        assert value == pytest.approx(float(v_ref), rel=1e-12, abs=1e-14)
        assert deriv == pytest.approx(float(d_ref), rel=1e-12, abs=1e-14)


@pytest.mark.parametrize("kind", EMBEDS)
@pytest.mark.parametrize("rho", [1e-3, 0.05, 0.4, 1.0, 1.7, 3.2, -0.3, -2.0])
def test_embedding_functions(loaded, params, kind, rho):
    value, deriv = loaded.embed(kind, rho)
    v_ref, d_ref = reference.embed(kind, params, rho)
    assert value == pytest.approx(v_ref, rel=1e-12, abs=1e-15)
    assert deriv == pytest.approx(d_ref, rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("kind, first", [("cu", "fcu1"), ("h", "fh1")])
def test_embedding_at_zero_density(loaded, params, kind, first):
    value, deriv = loaded.embed(kind, 0.0)
    assert value == 0.0
    assert deriv == params[first]


@pytest.mark.parametrize("kind", ["cu", "h"])
def test_embedding_coefficients_one_by_one(core, kind):
    # Each coefficient alone: F = c rho^k, F' = k c rho^(k-1).
    names = reference.EMBED_COEFFS[kind]
    for k, name in enumerate(names, start=1):
        core.zero_blocks()
        core.set_params({name: 1.5})
        value, deriv = core.embed(kind, 1.25)
        assert value == pytest.approx(1.5 * 1.25**k, rel=1e-15)
        assert deriv == pytest.approx(k * 1.5 * 1.25 ** (k - 1), rel=1e-15)


def test_all_zero_blocks_give_zero(core):
    for r in (0.5, 2.0, 4.961, 10.0):
        for kind in PAIRS:
            assert core.pair(kind, r) == (0.0, 0.0)
        for kind in DENSITIES:
            assert core.density(kind, r, indic=1) == (0.0, 0.0)
    for rho in (0.0, 0.5, -3.0):
        for kind in EMBEDS:
            assert core.embed(kind, rho) == (0.0, 0.0)


def test_raw_values_with_zero_shifts(core, params):
    core.set_params(params)
    for r in (1.1, 3.3):
        for kind in PAIRS:
            v, d = reference.pair_raw(r, *(params[k] for k in reference.PAIR_COEFFS[kind]))
            assert core.pair(kind, r) == pytest.approx((float(v), float(d)), rel=1e-12)
        for kind in DENSITIES:
            v, d = reference.density_raw(r, *(params[k] for k in reference.DENSITY_COEFFS[kind]))
            assert core.density(kind, r) == pytest.approx((float(v), float(d)), rel=1e-12)


def test_shifts_after_potinit(core, params, in_potpar_dir):
    # potinit stores each function's value and derivative at rcut; afterwards
    # each pair and density function is exactly 0.0 there, its derivative not.
    core.potinit()
    stored = core.get_shifts()
    expected = reference.shifts(params)
    for name in reference.CUTOFF_FIELDS:
        assert stored[name] == pytest.approx(expected[name], rel=1e-12), name
    rcut = core.eamdblexp_block().rcut
    assert rcut == params["rcut"]
    for kind in PAIRS:
        value, deriv = core.pair(kind, rcut)
        assert value == 0.0, kind
        assert deriv == stored[reference.PAIR_DSHIFT[kind]] != 0.0
    for kind in DENSITIES:
        value, deriv = core.density(kind, rcut, indic=1)
        assert value == 0.0, kind
        assert deriv == stored[reference.DENSITY_DSHIFT[kind]] != 0.0


def test_potinit_replaces_old_shifts(core, in_potpar_dir):
    # Whatever the cutoff block held before, the shifts are taken with the
    # value entries at zero.
    core.potinit()
    first = core.get_shifts()
    core.set_shifts({name: 7.5 for name in reference.CUTOFF_FIELDS})
    core.potinit()
    assert core.get_shifts() == first
