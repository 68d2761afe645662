"""cuheam.structures: the Cu(100) slab, its adsorption sites and H2 above them.

Oracles: the geometry of the fcc (100) surface itself (layer spacing a/2,
nearest neighbours at a/sqrt(2), a hollow site four neighbours away from the
surface atoms around it) and the distances of the atoms placed.
"""

from __future__ import annotations

import math

import numpy as np
import pytest

pytest.importorskip("ase")

from cuheam.structures import A_CU, H2_BOND, SITES, cu100_slab, cu100_slab_h2, h2_molecule, site_xy  # noqa: E402


@pytest.mark.parametrize("nx, ny, layers", [(1, 1, 1), (3, 3, 5), (2, 4, 3)])
def test_slab_is_fcc_100(nx, ny, layers):
    slab = cu100_slab(nx, ny, layers)
    assert len(slab) == 2 * nx * ny * layers
    assert set(slab.get_chemical_symbols()) == {"Cu"}
    assert list(slab.pbc) == [True, True, False]
    assert slab.cell[0, 0] == pytest.approx(nx * A_CU) and slab.cell[1, 1] == pytest.approx(ny * A_CU)
    z = np.unique(np.round(slab.positions[:, 2], 9))
    np.testing.assert_allclose(z, np.arange(layers) * A_CU / 2.0, atol=1e-12)
    if nx * ny > 1 or layers > 1:
        d = slab.get_all_distances(mic=True) + 1e3 * np.eye(len(slab))
        assert d.min() == pytest.approx(A_CU / math.sqrt(2.0), rel=1e-12)


def test_slab_refuses_empty_sizes():
    with pytest.raises(ValueError, match=r"^need nx, ny, layers >= 1; got nx=0, ny=3, layers=5$"):
        cu100_slab(0, 3, 5)


@pytest.mark.parametrize("site, neighbours, distance", [
    ("top", 1, 0.0),
    ("bridge", 2, A_CU / (2.0 * math.sqrt(2.0))),
    ("hollow", 4, A_CU / 2.0),
])
def test_sites_lie_where_their_names_say(site, neighbours, distance):
    """In-plane distances from a site to the nearest top-layer atoms."""
    slab = cu100_slab(3, 3, 5)
    top = slab.positions[np.isclose(slab.positions[:, 2], slab.positions[:, 2].max())]
    d = np.linalg.norm(top[:, :2] - site_xy(site), axis=1)
    nearest = np.sort(d)[: neighbours + 1]
    np.testing.assert_allclose(nearest[:neighbours], distance, atol=1e-12)
    assert nearest[neighbours] > distance + 0.1


def test_unknown_site_is_refused():
    with pytest.raises(ValueError, match=r"^unknown site 'fcc'; choose one of top, bridge, hollow$"):
        site_xy("fcc")


@pytest.mark.parametrize("site", sorted(SITES))
def test_h2_above_a_site(site):
    atoms = cu100_slab_h2(height=2.5, bond=0.8, site=site, layers=4)
    assert atoms.get_chemical_symbols()[-2:] == ["H", "H"]
    h = atoms.positions[-2:]
    assert np.linalg.norm(h[1] - h[0]) == pytest.approx(0.8, rel=1e-12)
    top = atoms.positions[:-2, 2].max()
    assert h[:, 2] == pytest.approx([top + 2.5, top + 2.5])
    np.testing.assert_allclose(h.mean(axis=0)[:2], site_xy(site), atol=1e-12)
    bond = h[1] - h[0]
    assert math.degrees(math.atan2(bond[1], bond[0])) == pytest.approx(SITES[site][1], abs=1e-9)
    # Vacuum above the molecule, and the slab periodic in the plane only.
    assert atoms.cell[2, 2] >= top + 2.5 + 6.0
    assert list(atoms.pbc) == [True, True, False]


def test_free_molecule():
    h2 = h2_molecule()
    assert h2.get_chemical_symbols() == ["H", "H"] and not h2.pbc.any()
    assert h2.get_distance(0, 1) == pytest.approx(H2_BOND, rel=1e-15)
