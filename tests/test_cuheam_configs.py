"""cuheam.configs: the reference configurations of the benchmarks and the evaluation tests.

Oracles: what each configuration promises in its docstring (atom counts,
the H2 molecule last and at its bond length, no distance near the cutoff
or at half a box length) checked on its own coordinates, and force_eam
taking it as it is.
"""

from __future__ import annotations

import numpy as np
import pytest

import eam
from reference import minimum_image

from cuheam import configs


def distances(config):
    d = config.positions[None, :, :] - config.positions[:, None, :]
    d = minimum_image(d.reshape(-1, 3), config.box).reshape(d.shape)
    r = np.sqrt(np.sum(d * d, axis=-1))
    return r[np.triu_indices(config.natoms, 1)], d


@pytest.mark.parametrize("config", configs.standard_configs(), ids=lambda c: c.name)
def test_configurations_keep_their_promises(config):
    assert config.name in configs.CONFIGS
    assert config.positions.shape == (config.natoms, 3) and config.symbols[-2:] == ["H", "H"]
    assert config.r.shape == (3 * config.natoms,) and config.r.flags.c_contiguous
    r, d = distances(config)
    h2 = np.linalg.norm(config.positions[-1] - config.positions[-2])
    assert abs(h2 - configs.H2_BOND) < 0.2
    assert r.min() > 0.6
    assert np.all(np.abs(r - configs.RCUT) > 1e-6)
    half = 0.5 * config.box
    assert not np.any(np.isclose(np.abs(d), half, rtol=0.0, atol=1e-9) & (half > 0.0))


@pytest.mark.parametrize("n, natoms", [(2, 32), (3, 108), (4, 256), (5, 500)])
def test_fcc_block_sizes(n, natoms):
    block = configs.fcc_block(n)
    assert block.natoms == natoms and block.name == f"fcc{natoms}"
    np.testing.assert_array_equal(block.box, np.full(3, n * configs.CU_A0))


def test_slab_has_vacuum_along_z():
    slab = configs.cu100_slab()
    z = slab.positions[:, 2]
    assert z.min() > 5.0 and slab.box[2] - z.max() > 5.0
    assert configs.describe(slab).startswith(f"{slab.name}: {slab.ncu} Cu + 2 H, box ")
    assert configs.describe(configs.fcc_block(2)).endswith("(smaller than 2 rcut)")


def test_to_atoms(bundled_workdir):
    pytest.importorskip("ase")
    slab = configs.cu100_slab(nx=2, ny=2, layers=3)
    atoms = configs.to_atoms(slab)
    assert atoms.get_chemical_symbols() == slab.symbols
    np.testing.assert_array_equal(atoms.positions, slab.positions)
    np.testing.assert_array_equal(atoms.cell.lengths(), slab.box)
    f, u = eam.force_eam(slab.box, slab.r)
    assert np.isfinite(u[0]) and f.shape == (3 * slab.natoms,)
