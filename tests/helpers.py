"""Helpers shared by the tests: pot.par texts and files, the bundled parameter
set, a working folder, positions without close pairs, and a subprocess runner
for the behaviours that end the process.  Fixtures built on them live in
conftest.py."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import textwrap
from contextlib import contextmanager
from pathlib import Path

import numpy as np

import reference

TESTS_DIR = Path(__file__).resolve().parent
ROOT = TESTS_DIR.parent


def format_number(x):
    """A decimal text that reads back as exactly the same double."""
    return repr(float(x))


def potpar_text(params=None, *, first_line=None, per_line=3, masses=reference.MASSES, unused=0.0,
                newline="\n", sep=" "):
    """Text of a pot.par holding ``params``.

    Line 1 holds rcut and rskin (or ``first_line`` verbatim); the 54 table
    numbers follow from line 2, ``per_line`` to a line (3: the usual 18 rows of
    Cu, H, H-Cu).  Row 1 holds the masses; entries no function reads hold
    ``unused``.
    """
    if params is None:
        params = reference.standard_params()
    if first_line is None:
        first_line = f"{format_number(params['rcut'])}{sep}{format_number(params['rskin'])}"
    flat = [v for row in reference.table_from_params(params, masses=masses, unused=unused) for v in row]
    lines = [first_line]
    for k in range(0, len(flat), per_line):
        lines.append(sep.join(format_number(v) for v in flat[k:k + per_line]))
    return newline.join(lines) + newline


def write_potpar(directory, params=None, text=None, **kwargs):
    """Write pot.par into ``directory`` (from ``text`` or from ``params``); returns its path."""
    path = Path(directory) / "pot.par"
    data = text if text is not None else potpar_text(params, **kwargs)
    path.write_bytes(data.encode())
    return path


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


@contextmanager
def working_folder(path, potpar=None):
    """Run the block with ``path`` as the working directory (``eam.force_eam``
    reads ./pot.par), holding a copy of ``potpar`` as pot.par when given; the
    previous working directory is restored afterwards."""
    path = Path(path)
    if potpar is not None:
        shutil.copy(potpar, path / "pot.par")
    old = os.getcwd()
    os.chdir(path)
    try:
        yield path
    finally:
        os.chdir(old)


def subprocess_env():
    env = dict(os.environ)
    # Python's own output must be block-buffered on a pipe, as it normally is,
    # whatever the calling environment asks for: the tests of the process
    # stops check that buffered output is flushed before the stop.
    env.pop("PYTHONUNBUFFERED", None)
    parts = [str(TESTS_DIR)] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(parts)
    return env


def tail(text, lines=50):
    """The last ``lines`` lines of a command's output, for a failure message:
    a long log is never shown whole."""
    kept = text.splitlines()[-lines:]
    return f"(last {len(kept)} lines)\n" + "\n".join(kept)


def separated_positions(n, box, seed=1, dmin=2.0):
    """n atoms in the box, every pair at least dmin apart (minimum image)."""
    rng = np.random.default_rng(seed)
    box = np.asarray(box, dtype=float)
    pos = []
    while len(pos) < n:
        x = rng.uniform(0.0, 1.0, 3) * box
        if all(np.linalg.norm(reference.minimum_image(x - y, box)) >= dmin for y in pos):
            pos.append(x)
    return np.array(pos)


def run_python(code, cwd=None, timeout=120):
    """Run a Python snippet in a fresh interpreter with the same module path.

    The test directory is on the path, so the snippet can import ``native``
    and ``reference``.  stdout and stderr are pipes.  Returns (returncode,
    stdout, stderr) with the output decoded but line ends untouched.
    """
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=None if cwd is None else str(cwd),
        env=subprocess_env(),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=timeout,
    )
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")
