"""Calls from several Python threads.

The binding keeps the interpreter lock for the whole of every call, so calls
from different threads run one after another and each sees the state blocks
to itself.  Two consequences are checked:

* many threads calling force_eam at once on different configurations get,
  bit for bit, the results of serial calls;
* another thread never observes the state blocks in the middle of a call:
  every snapshot of the configuration block, taken by a thread that runs
  while calls are being made, equals the block exactly as one complete call
  leaves it.  Were the lock released inside the native driver, a snapshot
  would sooner or later catch the forces half accumulated.

The thread switch interval is made very short for these tests, so that the
interpreter switches threads as often as it can.
"""

from __future__ import annotations

import ctypes
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import eam
import native
from reference import MAXCOO

ROOT = Path(__file__).resolve().parents[1]
CU_LATTICE = 3.615  # fcc lattice constant of Cu, Angstrom


# Every test runs in a working directory holding the bundled pot.par.
pytestmark = pytest.mark.usefixtures("bundled_workdir")


@pytest.fixture(autouse=True)
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def configuration(ncu, seed, cells=3):
    """ncu Cu atoms on jittered fcc sites of a cells^3 box and two H atoms at
    octahedral sites; returns (box, r)."""
    rng = np.random.default_rng(seed)
    basis = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    cells_idx = np.array([[i, j, k] for i in range(cells) for j in range(cells) for k in range(cells)])
    sites = (cells_idx[:, None, :] + basis[None, :, :]).reshape(-1, 3) * CU_LATTICE
    cu = sites[rng.choice(len(sites), size=ncu, replace=False)] + rng.normal(0.0, 0.08, (ncu, 3))
    octa = (cells_idx[rng.choice(len(cells_idx), size=2, replace=False)] + 0.5) * CU_LATTICE
    h = octa + rng.normal(0.0, 0.05, (2, 3))
    return np.full(3, cells * CU_LATTICE), np.concatenate([cu, h]).ravel()


CONFIGS = [configuration(n, seed) for seed, n in enumerate((2, 7, 20, 45, 90, 107))]


def bits(a):
    return np.ascontiguousarray(a).tobytes()


def test_concurrent_calls_give_the_serial_results_bit_for_bit():
    serial = [eam.force_eam(box, r) for box, r in CONFIGS]
    nthreads, calls = 8, 60
    results = [[] for _ in range(nthreads)]
    errors = []
    start = threading.Barrier(nthreads)

    def work(t):
        try:
            rng = np.random.default_rng(100 + t)
            start.wait()
            for k in rng.integers(0, len(CONFIGS), size=calls):
                box, r = CONFIGS[k]
                f, u = eam.force_eam(box, r)
                results[t].append((int(k), bits(f), bits(u)))
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(nthreads)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors, errors
    assert sum(len(r) for r in results) == nthreads * calls
    for per_thread in results:
        for k, f, u in per_thread:
            assert f == bits(serial[k][0]), f"forces of configuration {k} differ from the serial call"
            assert u == bits(serial[k][1]), f"energy of configuration {k} differs from the serial call"


# The leading part of the configuration block: pl(3), utot, ra(1500), fa(1500).
SNAPSHOT_DOUBLES = 3 + 1 + 2 * MAXCOO


def snapshot_reader():
    """A function returning the block's leading bytes in one copy.

    ctypes.string_at is a Python-API foreign function: it keeps the
    interpreter lock while it copies, so the copy itself is atomic with
    respect to the other Python threads.
    """
    address = ctypes.addressof(native.eam_block())
    size = SNAPSHOT_DOUBLES * 8
    return lambda: ctypes.string_at(address, size)


def decode(snapshot, ndim):
    a = np.frombuffer(snapshot, dtype=np.float64)
    return bits(a[:3]), bits(a[3:4]), bits(a[4:4 + ndim]), bits(a[4 + MAXCOO:4 + MAXCOO + ndim])


def test_no_thread_sees_a_call_half_done():
    # Two configurations of the same size in different boxes: the state each
    # complete call leaves behind is known exactly.
    (box_a, r_a), (box_b, r_b) = configuration(60, 11), configuration(60, 12, cells=4)
    ndim = len(r_a)
    take = snapshot_reader()
    finals = {}
    for name, (box, r) in (("a", (box_a, r_a)), ("b", (box_b, r_b))):
        f, u = eam.force_eam(box, r)
        finals[decode(take(), ndim)] = name
        assert decode(take(), ndim) == (bits(box), bits(u), bits(r), bits(f))
    assert len(finals) == 2

    done = threading.Event()
    seen = {"a": 0, "b": 0}
    bad = []

    def writer():
        # At least 400 calls, and on until the readers have seen both states
        # (bounded); sleep(0) hands the interpreter lock over between calls,
        # so the readers get their turns whatever the switch interval.
        try:
            for k in range(20000):
                if k >= 400 and seen["a"] > 0 and seen["b"] > 0:
                    break
                box, r = (box_a, r_a) if k % 2 == 0 else (box_b, r_b)
                eam.force_eam(box, r)
                time.sleep(0)
        finally:
            done.set()

    def reader():
        while not done.is_set():
            state = decode(take(), ndim)
            name = finals.get(state)
            if name is None:
                bad.append(state)
                return
            seen[name] += 1

    threads = [threading.Thread(target=writer)] + [threading.Thread(target=reader) for _ in range(3)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not bad, "a thread saw the state blocks in the middle of a force_eam call"
    # The readers did run between the calls, and saw both configurations.
    assert seen["a"] > 0 and seen["b"] > 0, seen


def test_companion_evaluations_never_interleave_with_force_eam(tmp_path):
    """CuHEAM and RingPolymer evaluations while another thread keeps calling force_eam.

    The thread loads the bundled pot.par and evaluates a configuration of
    its own in between; the companion's objects use another parameter set
    (a smaller cutoff radius) and other atoms.  Each companion evaluation
    writes its parameters and configuration into the blocks, evaluates and
    reads the results in one native call, so every one must give, bit for
    bit, the results of the same evaluation made while nothing else runs,
    and none may be refused.
    """
    from ase import Atoms
    from cuheam.calculator import CuHEAM
    from cuheam.ringpolymer import RingPolymer

    from helpers import bundled_potpar

    text = Path(bundled_potpar()).read_text().splitlines()
    assert text[0].split()[0] == "4.961"
    mine = tmp_path / "mine.par"
    mine.write_text("\n".join(["4.8 5.5"] + text[1:]) + "\n")

    box, r = configuration(50, 31)
    positions = [r.reshape(-1, 3), r.reshape(-1, 3) + np.random.default_rng(5).normal(0.0, 0.02, (52, 3))]
    atoms = Atoms("Cu50H2", positions=positions[0], cell=box, pbc=True)
    calc = CuHEAM(potpar=mine)
    rp = RingPolymer(positions[0][:50], positions[0][50:, None, :] + np.zeros((1, 3, 3)), box, potpar=mine)

    def companion(k):
        x = positions[k % 2]
        if k % 3 == 2:
            energy, fcu, fh = rp.evaluate(x[:50], x[50:, None, :] + np.zeros((1, 3, 3)))
            return "rp", k % 2, bits(np.array([energy])), bits(fcu), bits(fh)
        atoms.positions = x
        calc.calculate(atoms, ["energy", "forces"], ["positions"])
        return "calc", k % 2, bits(np.array([calc.results["energy"]])), bits(calc.results["forces"])

    quiet = {}
    for k in range(6):
        got = companion(k)
        quiet[got[:2]] = got
    other_box, other_r = configuration(60, 32, cells=4)
    expected_other = eam.force_eam(other_box, other_r)

    stop = threading.Event()
    calls = [0]
    other_wrong = []

    def force_eam_thread():
        while not stop.is_set():
            f, u = eam.force_eam(other_box, other_r)
            if not (np.array_equal(f, expected_other[0]) and np.array_equal(u, expected_other[1])):
                other_wrong.append(calls[0])
            calls[0] += 1
            time.sleep(0)

    thread = threading.Thread(target=force_eam_thread)
    thread.start()
    wrong, refused = 0, []
    try:
        for k in range(3000):
            try:
                got = companion(k)
            except Exception as exc:  # noqa: BLE001 - any refusal is a fault here
                refused.append(f"{type(exc).__name__}: {exc}"[:200])
                continue
            wrong += got != quiet[got[:2]]
            time.sleep(0)
    finally:
        stop.set()
        thread.join()
    assert calls[0] > 0, "the force_eam thread never ran"
    assert refused == [], refused[:3]
    assert wrong == 0, f"{wrong} of 3000 companion evaluations differ from the quiet ones"
    assert other_wrong == [], f"force_eam gave other results in {len(other_wrong)} of {calls[0]} calls"
