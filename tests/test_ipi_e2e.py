"""End to end: an i-PI server runs PIMD of H2 over a Cu slab with 4 beads,
served by clients that are separate processes, started the ways the
documentation gives: i-PI's runner on the path that ``python -m
cuheam.ipi_driver --path`` prints (Unix socket), and the ``cuheam.ipi_driver``
command on an Internet socket, where one client is killed in the middle of
the run and another one takes its place, as on a cluster where nodes come
and go.

Every bead potential that i-PI reports is checked against eam.force_eam on
that bead's configuration, read back from i-PI's full-precision checkpoints.
Everything started here is stopped in the end, whatever happens.
"""

from __future__ import annotations

import collections
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("ipi", reason="the i-PI package (pip install ipi) is not installed")
eam = pytest.importorskip("eam")

from cuheam.ipi_driver import BOHR_IN_ANGSTROM, EV_IN_HARTREE  # noqa: E402

NBEADS = 4
# The runs end once every client has joined (Run.end_when_joined): this
# bound is never reached.
NSTEPS = 10**6

INPUT = """<simulation verbosity="low" floatformat="%.17e" sockets_prefix="{prefix}" safe_stride="1000">
  <output prefix="sim">
    <properties stride="1" filename="out">[ step, conserved, potential, bead_potentials ]</properties>
    <checkpoint stride="1" overwrite="false" filename="chk"/>
  </output>
  <total_steps>{nsteps}</total_steps>
  <prng><seed>31415</seed></prng>
  {socket}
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

# <timeout>: i-PI notices a client that died in the middle of a request only
# once the request has run that long (without one it waits for ever); it is
# also the longest a live client may take, far above an evaluation here.
# Until then i-PI 3.3.1 reads the dead socket's empty replies in a tight
# loop, one warning each, and its other threads crawl beside that loop on a
# busy machine: a short timeout keeps the stall short.
UNIX_SOCKET = """<ffsocket name="eam" mode="unix">
    <address>eam</address><latency>1e-4</latency><timeout>10</timeout>
  </ffsocket>"""

INET_SOCKET = """<ffsocket name="eam" mode="inet">
    <address>127.0.0.1</address><port>{port}</port><latency>1e-4</latency><timeout>10</timeout>
    {classic}
  </ffsocket>"""


def _tool(name):
    """An i-PI command, preferably the one installed beside this interpreter."""
    here = Path(sys.executable).parent / name
    found = str(here) if here.exists() else shutil.which(name)
    if found is None:
        pytest.skip(f"the i-PI command {name} is not on the path")
    return found


def _write_inputs(folder, socket_xml):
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
    (folder / "input.xml").write_text(INPUT.format(prefix=str(folder) + "/", nsteps=NSTEPS, nbeads=NBEADS,
                                                   socket=socket_xml))


def _read_checkpoint(path):
    """Bead positions (nbeads, 3N) and cell (3, 3), both in bohr."""
    text = path.read_text()
    q = re.search(r"<beads[^>]*>\s*<q shape='\((\d+), (\d+)\)'>\s*\[(.*?)\]", text, re.S)
    c = re.search(r"<cell shape='\(3, 3\)'>\s*\[(.*?)\]", text, re.S)
    beads = np.array([float(v) for v in q.group(3).split(",")]).reshape(int(q.group(1)), int(q.group(2)))
    cell = np.array([float(v) for v in c.group(1).split(",")]).reshape(3, 3)
    return beads, cell


def _free_port():
    """A TCP port on the loopback interface that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Every wait ends as soon as its condition holds; the deadline only bounds a
# run that went wrong, and is generous so that a busy machine is not one.
DEADLINE = 300.0
# Lines of a process's output shown when a test fails.
TAIL = 50
# i-PI's line for each client it accepted.
HANDSHAKE = "Handshaking was successful"


class Output:
    """A process's output, read as it comes: the last lines in memory, every
    line counted, and a log file in which a line that keeps coming back is
    written only its first few times.  (While i-PI waits out a client that
    died in the middle of a request, it repeats one warning as fast as it
    can, for as long as the socket's timeout.)"""

    REPEATS = 20

    def __init__(self, stream, path):
        self.path = path
        self.counts = collections.Counter()
        self.last = collections.deque(maxlen=TAIL)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        with open(self.path, "w") as log:
            for raw in iter(stream.readline, b""):
                line = raw.decode(errors="replace").rstrip("\n")
                with self.lock:
                    self.counts[line] += 1
                    self.last.append(line)
                    n = self.counts[line]
                if n <= self.REPEATS:
                    log.write(line + "\n")
                    log.flush()
            stream.close()
            repeated = {line: n - self.REPEATS for line, n in self.counts.items() if n > self.REPEATS}
            for line, n in repeated.items():
                log.write(f"[{n} more times] {line}\n")

    def count(self, text):
        """How many lines so far hold ``text``."""
        with self.lock:
            return sum(n for line, n in self.counts.items() if text in line)

    def tail(self):
        with self.lock:
            return "\n".join(self.last)


class Run:
    """An i-PI server and its clients in one folder; ``close()`` stops every process started here."""

    def __init__(self, folder):
        self.folder = folder
        self.procs = []

    def start(self, name, cmd):
        env = dict(os.environ, PYTHONUNBUFFERED="1")
        proc = subprocess.Popen(cmd, cwd=self.folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        proc.name = name
        proc.output = Output(proc.stdout, self.folder / f"{name}.log")
        self.procs.append(proc)
        return proc

    @staticmethod
    def tail(proc):
        """The last lines of a process's output, for a failure message."""
        return f"last {TAIL} lines of {proc.name}'s output:\n{proc.output.tail()}"

    def wait_for(self, server, ready, what, seconds=DEADLINE):
        """Wait until ``ready()``; fails at once when the server or a client failed."""
        deadline = time.monotonic() + seconds
        while not ready():
            assert server.poll() is None, f"i-PI stopped (status {server.returncode})\n{self.tail(server)}"
            for proc in self.procs[1:]:
                status = proc.poll()
                assert status in (None, 0, -signal.SIGKILL), f"{proc.name} failed (status {status})\n" \
                                                              f"{self.tail(proc)}"
            assert time.monotonic() < deadline, f"{what} within {seconds:g} s\n{self.tail(server)}"
            time.sleep(0.05)

    def last_step(self):
        """The last step of which i-PI wrote a checkpoint (-1 before the first)."""
        return max((int(p.name.rsplit("_", 1)[1]) for p in self.folder.glob("sim.chk_*")), default=-1)

    def end_when_joined(self, server, clients, more_steps=2):
        """Once i-PI has accepted ``clients`` clients in all, let it do ``more_steps`` more
        steps and then end the run at the end of a step (i-PI's EXIT file).

        So every client started joins while the run is under way, however
        slowly it starts, and the run ends only after that."""
        self.wait_for(server, lambda: server.output.count(HANDSHAKE) >= clients, f"i-PI did not accept {clients} clients")
        target = self.last_step() + more_steps
        self.wait_for(server, lambda: self.last_step() >= target, f"i-PI did not reach step {target}")
        (self.folder / "EXIT").touch()

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=DEADLINE)
            proc.output.thread.join(timeout=DEADLINE)


@pytest.fixture
def run():
    # Unix socket names are short (about 100 bytes): a fresh folder under the
    # system's temporary directory, not pytest's deep one.
    folder = Path(tempfile.mkdtemp(prefix="cuheam-ipi-"))
    r = Run(folder)
    try:
        yield r
    finally:
        r.close()
        shutil.rmtree(folder, ignore_errors=True)


def _check_potentials(folder, min_steps, monkeypatch):
    """Every step is in i-PI's table, and each bead potential equals the module's on that bead."""
    from cuheam.potpar import default_potpar

    table = np.loadtxt(folder / "sim.out", ndmin=2)
    assert len(table) > min_steps
    assert table[:, 0].tolist() == list(range(len(table)))
    monkeypatch.chdir(os.path.dirname(default_potpar()))
    for row in table:
        step = int(row[0])
        beads, cell = _read_checkpoint(folder / f"sim.chk_{step}")
        box = np.array([cell[0, 0], cell[1, 1], 0.0]) * BOHR_IN_ANGSTROM  # z is open for the driver
        direct = [eam.force_eam(box, b * BOHR_IN_ANGSTROM)[1][0] * EV_IN_HARTREE for b in beads]
        np.testing.assert_allclose(row[3:3 + NBEADS], direct, rtol=1e-12, atol=0)
        assert row[2] == pytest.approx(np.mean(direct), rel=1e-12)
        if step > 0:
            assert np.ptp(direct) > 0  # the beads have spread apart: a real path integral


def _finish(run, server, clients):
    """Wait for the end of the run; every live client was sent home by i-PI."""
    run.wait_for(server, lambda: server.poll() is not None, "i-PI did not finish")
    assert server.returncode == 0, run.tail(server)
    for client in clients:
        assert client.wait(timeout=DEADLINE) == 0, run.tail(client)
        client.output.thread.join(timeout=DEADLINE)
        assert client.output.count("Received exit message from i-PI") == 1, run.tail(client)


def test_unix_socket_runner_on_the_printed_driver_path(run, monkeypatch):
    ipi, py_driver = _tool("i-pi"), _tool("i-pi-py_driver")
    # The path as a user gets it, in a folder outside the checkout: the
    # installed package's file.
    def output(*args):
        return subprocess.run([sys.executable, *args], cwd=run.folder, capture_output=True, text=True,
                              check=True, timeout=DEADLINE).stdout.strip()

    path = output("-m", "cuheam.ipi_driver", "--path")
    assert path == output("-c", "import cuheam.ipi_driver as m, os; print(os.path.abspath(m.__file__))")
    _write_inputs(run.folder, UNIX_SOCKET)
    server = run.start("server", [ipi, "input.xml"])
    run.wait_for(server, (run.folder / "eam").exists, "i-PI did not open its socket")
    clients = [run.start(f"client{k}", [py_driver, "-u", "-a", "eam", "-S", str(run.folder) + "/",
                                        "-m", "custom", "-P", path,
                                        "-o", f"template={run.folder / 'init.xyz'},pbc=xy"])
               for k in range(2)]
    run.end_when_joined(server, len(clients))
    _finish(run, server, clients)
    _check_potentials(run.folder, 2, monkeypatch)


def _inet_socket(port):
    """The server's Internet socket on the loopback interface.

    i-PI's consolidated message exchange (its default where it has one) stops
    serving altogether when a client dies in the middle of a request; the
    classic exchange drops that client and hands its request to another one.
    """
    from ipi.inputs.forcefields import InputFFSocket

    classic = ("<consolidate_messages>false</consolidate_messages>"
               if "consolidate_messages" in InputFFSocket.fields else "")
    return INET_SOCKET.format(port=port, classic=classic)


def _start_inet_server(run, ipi, attempts=5):
    """i-PI on a free loopback port; its port number.  Another program may take
    the port between the choice and i-PI's bind: then again on another one."""
    for _ in range(attempts):
        port = _free_port()
        _write_inputs(run.folder, _inet_socket(port))
        server = run.start("server", [ipi, "input.xml"])
        # i-PI says so once its port is open (its output is unbuffered here).
        run.wait_for(server, lambda: server.poll() is not None or server.output.count("Starting the polling thread"),
                     "i-PI did not open its port")
        if server.poll() is None:
            return server, port
        server.output.thread.join(timeout=DEADLINE)
        assert server.output.count("Address already in use"), run.tail(server)
        run.procs.remove(server)
    pytest.fail(f"i-PI found no free port in {attempts} attempts")


def test_inet_clients_may_leave_and_join_during_the_run(run, monkeypatch):
    kill_after = 3
    ipi = _tool("i-pi")
    _tool("i-pi-py_driver")
    server, port = _start_inet_server(run, ipi)

    def client(name):
        # The command a user starts on each client host; only the address differs.
        return run.start(name, [sys.executable, "-m", "cuheam.ipi_driver", "-a", "127.0.0.1", "-p", str(port),
                                "-o", "template=init.xyz,pbc=xy"])

    # One client alone, killed without a word (the host went away) while the
    # run is under way and it is almost surely in the middle of a request.
    leaving = client("leaving")
    run.wait_for(server, lambda: run.last_step() >= kill_after, f"i-PI did not reach step {kill_after}")
    leaving.send_signal(signal.SIGKILL)
    assert leaving.wait(timeout=DEADLINE) == -signal.SIGKILL
    killed_at = run.last_step()
    # Two others join, take over, and the run goes on past the step of the kill.
    joining = [client("joining0"), client("joining1")]
    run.end_when_joined(server, 1 + len(joining))
    _finish(run, server, joining)
    _check_potentials(run.folder, killed_at + 2, monkeypatch)
