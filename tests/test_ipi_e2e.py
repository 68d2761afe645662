"""End to end: an i-PI server runs PIMD of H2 over a Cu slab, with 4 beads,
served by two of our driver clients over a Unix socket.

Every bead potential that i-PI reports is checked against eam.force_eam on
that bead's configuration, read back from i-PI's full-precision checkpoints.
Everything started here is stopped in the end, whatever happens.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("ipi", reason="the i-PI package (pip install ipi) is not installed")
eam = pytest.importorskip("eam")

from cuheam.ipi_driver import BOHR_IN_ANGSTROM, EV_IN_HARTREE  # noqa: E402

REPO = Path(__file__).resolve().parent.parent
DRIVER_FILE = REPO / "cuheam" / "ipi_driver.py"
NBEADS = 4
NSTEPS = 4

INPUT = """<simulation verbosity="low" floatformat="%.17e" sockets_prefix="{prefix}" safe_stride="1000">
  <output prefix="sim">
    <properties stride="1" filename="out">[ step, conserved, potential, bead_potentials ]</properties>
    <checkpoint stride="1" overwrite="false" filename="chk"/>
  </output>
  <total_steps>{nsteps}</total_steps>
  <prng><seed>31415</seed></prng>
  <ffsocket name="eam" mode="unix">
    <address>eam</address>
    <latency>1e-4</latency>
    <timeout>30</timeout>
  </ffsocket>
  <system>
    <initialize nbeads="{nbeads}">
      <file mode="xyz">init.xyz</file>
      <velocities mode="thermal" units="kelvin">300</velocities>
    </initialize>
    <forces><force forcefield="eam"/></forces>
    <ensemble><temperature units="kelvin">300</temperature></ensemble>
    <motion mode="dynamics">
      <dynamics mode="nvt">
        <timestep units="femtosecond">0.25</timestep>
        <thermostat mode="pile_l"><tau units="femtosecond">50</tau></thermostat>
      </dynamics>
    </motion>
  </system>
</simulation>
"""


def _tool(name):
    """An i-PI command, preferably the one installed beside this interpreter."""
    here = Path(sys.executable).parent / name
    found = str(here) if here.exists() else shutil.which(name)
    if found is None:
        pytest.skip(f"the i-PI command {name} is not on the path")
    return found


def _write_inputs(folder):
    from ase.build import fcc100

    a = 3.619
    slab = fcc100("Cu", size=(4, 4, 2), a=a, vacuum=0.0, periodic=False)
    lx, ly = (float(v) for v in slab.cell.lengths()[:2])
    cu = slab.positions + [a / 4.0, a / 4.0, 0.0]
    top = cu[:, 2].max()
    d = a / np.sqrt(2.0) + a / 4.0
    h = np.array([[d - 0.37, d, top + 2.5], [d + 0.37, d, top + 2.5]])
    xyz = np.concatenate([cu, h])
    symbols = ["Cu"] * len(cu) + ["H", "H"]
    lines = [str(len(xyz)),
             f"# CELL(abcABC): {lx!r} {ly!r} 30.0 90.0 90.0 90.0 positions{{angstrom}} cell{{angstrom}}"]
    lines += [f"{s} {x!r} {y!r} {z!r}" for s, (x, y, z) in zip(symbols, xyz.tolist())]
    (folder / "init.xyz").write_text("\n".join(lines) + "\n")
    (folder / "input.xml").write_text(INPUT.format(prefix=str(folder) + "/", nsteps=NSTEPS, nbeads=NBEADS))


def _read_checkpoint(path):
    """Bead positions (nbeads, 3N) and cell (3, 3), both in bohr."""
    text = path.read_text()
    q = re.search(r"<beads[^>]*>\s*<q shape='\((\d+), (\d+)\)'>\s*\[(.*?)\]", text, re.S)
    c = re.search(r"<cell shape='\(3, 3\)'>\s*\[(.*?)\]", text, re.S)
    beads = np.array([float(v) for v in q.group(3).split(",")]).reshape(int(q.group(1)), int(q.group(2)))
    cell = np.array([float(v) for v in c.group(1).split(",")]).reshape(3, 3)
    return beads, cell


def _stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=10)


def test_pimd_energies_reported_by_ipi_match_direct_evaluation(monkeypatch):
    from cuheam.potpar import default_potpar

    ipi, py_driver = _tool("i-pi"), _tool("i-pi-py_driver")
    # Unix socket names are short (about 100 bytes): a fresh folder under the
    # system's temporary directory, not pytest's deep one.
    folder = Path(tempfile.mkdtemp(prefix="cuheam-ipi-"))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(REPO)] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    procs, logs = [], []
    try:
        _write_inputs(folder)
        server_log = open(folder / "server.log", "w")
        logs.append(server_log)
        server = subprocess.Popen([ipi, "input.xml"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                  stdout=server_log, stderr=subprocess.STDOUT)
        procs.append(server)
        socket_path = folder / "eam"
        deadline = time.monotonic() + 60.0
        while not socket_path.exists():
            assert server.poll() is None, (folder / "server.log").read_text()
            assert time.monotonic() < deadline, "i-PI did not open its socket within 60 s"
            time.sleep(0.1)

        clients = []
        for k in range(2):
            log = open(folder / f"client{k}.log", "w")
            logs.append(log)
            clients.append(subprocess.Popen(
                [py_driver, "-u", "-a", "eam", "-S", str(folder) + "/", "-m", "custom", "-P", str(DRIVER_FILE),
                 "-o", f"template={folder / 'init.xyz'},pbc=xy"],
                cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT))
            procs.append(clients[-1])

        deadline = time.monotonic() + 120.0
        while server.poll() is None:
            for k, client in enumerate(clients):
                assert client.poll() in (None, 0), (folder / f"client{k}.log").read_text()
            assert time.monotonic() < deadline, "i-PI did not finish within 120 s"
            time.sleep(0.1)
        assert server.returncode == 0, (folder / "server.log").read_text()
        for k, client in enumerate(clients):
            assert client.wait(timeout=30) == 0, (folder / f"client{k}.log").read_text()
            # Both clients were connected until i-PI sent them home.
            assert "Received exit message from i-PI" in (folder / f"client{k}.log").read_text()

        table = np.loadtxt(folder / "sim.out", ndmin=2)
        assert table[:, 0].tolist() == list(range(NSTEPS + 1))
        potpar = default_potpar()
        monkeypatch.chdir(os.path.dirname(potpar))
        for row in table:
            step = int(row[0])
            beads, cell = _read_checkpoint(folder / f"sim.chk_{step}")
            box = np.array([cell[0, 0], cell[1, 1], 0.0]) * BOHR_IN_ANGSTROM  # z is open for the driver
            direct = [eam.force_eam(box, b * BOHR_IN_ANGSTROM)[1][0] * EV_IN_HARTREE for b in beads]
            np.testing.assert_allclose(row[3:3 + NBEADS], direct, rtol=1e-12, atol=0)
            assert row[2] == pytest.approx(np.mean(direct), rel=1e-12)
            if step > 0:
                assert np.ptp(direct) > 0  # the beads have spread apart: a real path integral
    finally:
        for proc in procs:
            _stop(proc)
        for log in logs:
            log.close()
        shutil.rmtree(folder, ignore_errors=True)
