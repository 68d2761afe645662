"""The bundled parameter set (examples/pot.par), for tests that run on the real numbers."""

from pathlib import Path

import reference

ROOT = Path(__file__).resolve().parents[1]


def bundled_potpar():
    """Path of the bundled pot.par: the checkout's copy, else the installed package data."""
    path = ROOT / "examples" / "pot.par"
    if path.is_file():
        return path
    from cuheam.potpar import default_potpar

    return Path(default_potpar())


def read_potpar(path):
    """Parameter dict of a plainly written pot.par (two numbers, then 54)."""
    lines = Path(path).read_text().splitlines()
    rcut, rskin = (float(t) for t in lines[0].split()[:2])
    numbers = [float(t.replace("D", "E").replace("d", "e")) for line in lines[1:] for t in line.split()][:54]
    return reference.params_from_table(rcut, rskin, [numbers[3 * k:3 * k + 3] for k in range(18)])
