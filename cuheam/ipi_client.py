"""The client side of i-PI's socket protocol: connect, answer, end cleanly.

i-PI (the server) drives the exchange with 12-byte headers, ASCII words
padded with blanks; every number is in the machine's byte order, integers
4 bytes and reals 8 bytes:

``STATUS``
    the client answers ``NEEDINIT`` (before its first ``INIT``), ``READY``
    (nothing computed) or ``HAVEDATA`` (a result waits for ``GETFORCE``).
``INIT``
    bead index (int), length (int) and that many bytes of an initialisation
    string.
``POSDATA``
    the cell matrix h (9 reals, lattice vectors as the columns of h, row
    after row), its inverse (9 reals), the atom count N (int) and 3N reals
    of positions (atom after atom, x y z), all in bohr.
``GETFORCE``
    the client answers ``FORCEREADY``, the energy (real, hartree), N (int),
    3N reals of forces (hartree/bohr), the virial (9 reals, hartree, row
    after row), the length of an extra string (int) and its bytes.
``EXIT``
    the run is over.

Every header and every payload is read in full, however the stream splits
it (a recv loop); an empty read is the server's end and ends the client with
:class:`ServerGone`, never a retry, so a client whose server has crashed or
has closed the connection stops instead of spinning.  A header that is none
of the above, or sizes that no request can have, raise
:class:`ProtocolError`.  The module knows nothing of the model: it calls
``compute(cell, positions)`` for every ``POSDATA``.
"""

from __future__ import annotations

import re
import socket
import struct

import numpy as np

__all__ = ["HEADER_LEN", "ProtocolError", "ServerGone", "connect", "serve"]

HEADER_LEN = 12
# Bounds that no real request exceeds; beyond them the stream is garbage, and
# reading on would only allocate what the garbage asks for.
MAX_ATOMS = 10_000_000
MAX_INIT_STRING = 1 << 20

_INT = struct.Struct("=i")
_REAL = struct.Struct("=d")
_KNOWN = (b"STATUS", b"INIT", b"POSDATA", b"GETFORCE", b"EXIT")


class ServerGone(ConnectionError):
    """The server closed the connection (or it broke) before sending EXIT."""


class ProtocolError(Exception):
    """The server sent something that is not i-PI's protocol."""


def _header(word):
    return word.ljust(HEADER_LEN)


def connect(address, *, unix=False, port=None, prefix="/tmp/ipi_"):
    """A connected stream socket: the Unix socket ``prefix + address``, or ``address:port`` over TCP.

    On TCP, keepalive probes are switched on, so that a server host that
    vanished without closing the connection (a lost node) is noticed within
    about two minutes instead of never.
    """
    if unix:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(prefix + address)
        except BaseException:
            sock.close()
            raise
        return sock
    sock = socket.create_connection((address, port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE, 1)
    for name, value in (("TCP_KEEPIDLE", 60), ("TCP_KEEPINTVL", 10), ("TCP_KEEPCNT", 6)):
        if hasattr(socket, name):
            sock.setsockopt(socket.IPPROTO_TCP, getattr(socket, name), value)
    return sock


def recv_exact(sock, nbytes, what):
    """Exactly ``nbytes`` bytes; :class:`ServerGone` (naming ``what``) if the stream ends first."""
    buf = bytearray(nbytes)
    view = memoryview(buf)
    got = 0
    while got < nbytes:
        try:
            k = sock.recv_into(view[got:], nbytes - got)
        except (ConnectionResetError, ConnectionAbortedError) as exc:
            raise ServerGone(f"the connection to the i-PI server broke ({exc.strerror or exc}) "
                             f"while reading {what}") from None
        if k == 0:
            if got == 0 and what == "a message header":
                raise ServerGone("the i-PI server closed the connection without sending EXIT")
            raise ServerGone(f"the i-PI server closed the connection after {got} of the {nbytes} bytes "
                             f"of {what}")
        got += k
    return buf


def _send(sock, data):
    try:
        sock.sendall(data)
    except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError) as exc:
        raise ServerGone(f"the connection to the i-PI server broke ({exc.strerror or exc}) "
                         f"while sending a reply") from None


def _int(sock, what):
    return _INT.unpack(recv_exact(sock, _INT.size, what))[0]


def _reals(sock, count, what):
    return np.frombuffer(recv_exact(sock, 8 * count, what), dtype=np.float64)


def batch_size(init_string):
    """The batch size an INIT string announces (i-PI's ``batch_size``), 1 when it names none."""
    found = re.search(rb"batch_size\s*[:=]\s*(\d+)", init_string)
    return int(found.group(1)) if found else 1


def _forces_message(energy, forces, virial, extras):
    forces = np.ascontiguousarray(forces, dtype=np.float64).reshape(-1, 3)
    virial = np.ascontiguousarray(virial, dtype=np.float64).reshape(3, 3)
    extra = extras.encode("utf-8") if isinstance(extras, str) else bytes(extras)
    return b"".join([_header(b"FORCEREADY"), _REAL.pack(float(energy)), _INT.pack(forces.shape[0]),
                     forces.tobytes(), virial.tobytes(), _INT.pack(len(extra)), extra])


def serve(sock, compute, log=None):
    """Answer the server on ``sock`` until it sends EXIT (then return).

    ``compute(cell, positions)`` gets i-PI's cell matrix h (3, 3) and the
    positions (N, 3), both in bohr, and returns energy, forces (N, 3),
    virial (3, 3) and an extra string, in i-PI's units; what it raises
    propagates.  ``log(text)``, when given, is told of every message.
    Raises :class:`ServerGone` when the connection ends or breaks before
    EXIT, :class:`ProtocolError` on a message outside the protocol.
    """
    initialised = False
    reply = None  # the FORCEREADY message of the last POSDATA, until GETFORCE takes it
    while True:
        raw = bytes(recv_exact(sock, HEADER_LEN, "a message header"))
        word = raw.rstrip(b" \0")
        if word not in _KNOWN:
            raise ProtocolError(f"unexpected message header {raw!r} from the i-PI server")
        if log is not None:
            log(f"<- {word.decode()}")
        if word == b"STATUS":
            status = b"NEEDINIT" if not initialised else b"READY" if reply is None else b"HAVEDATA"
            _send(sock, _header(status))
        elif word == b"INIT":
            _int(sock, "the INIT bead index")
            length = _int(sock, "the INIT string length")
            if not 0 <= length <= MAX_INIT_STRING:
                raise ProtocolError(f"INIT announces a string of {length} bytes (at most {MAX_INIT_STRING})")
            text = bytes(recv_exact(sock, length, "the INIT string"))
            batch = batch_size(text)
            if batch != 1:
                raise ProtocolError(f"the server asks for batches of {batch} structures (i-PI's batch_size); "
                                    "this client takes one structure per request: set batch_size to 1")
            initialised = True
        elif word == b"POSDATA":
            cell = _reals(sock, 9, "the POSDATA cell").reshape(3, 3)
            _reals(sock, 9, "the POSDATA inverse cell")
            natoms = _int(sock, "the POSDATA atom count")
            if not 0 < natoms <= MAX_ATOMS:
                raise ProtocolError(f"POSDATA announces {natoms} atoms (1 to {MAX_ATOMS})")
            positions = _reals(sock, 3 * natoms, f"the POSDATA positions of {natoms} atoms").reshape(natoms, 3)
            energy, forces, virial, extras = compute(cell, positions)
            reply = _forces_message(energy, forces, virial, extras)
            initialised = True
        elif word == b"GETFORCE":
            if reply is None:
                raise ProtocolError("GETFORCE from the i-PI server before any POSDATA")
            _send(sock, reply)
            reply = None
        else:  # EXIT
            return
