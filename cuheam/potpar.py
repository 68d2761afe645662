"""The bundled parameter set, the parameter-file check, and loading a set into ``eam``.

The extension reads its parameters only from ``./pot.par`` in the working
directory, inside ``eam.force_eam``, and ends the whole process when that file
is missing or malformed.  The helpers here make that safe to use from
library code:

- :func:`default_potpar` finds the parameter set shipped with the package;
- :func:`check_potpar` runs the module's own parser (the exported routine
  ``eam_check_potpar``) on any file and turns its diagnostic into a Python
  exception;
- :func:`load_parameters` loads a file of any name into the parameter blocks
  (the exported routine ``eam_load_potpar``: the same parser and the same
  rebuilding of the blocks as the module's own loader, but from a named file
  and with a diagnostic instead of the process stop) and returns a
  :class:`ParameterSet`, a snapshot of the two parameter blocks that is
  written back before every evaluation, so that other code calling
  ``eam.force_eam`` with another file in between cannot change the results;
- :func:`state_blocks` lists the fields of the state blocks (names, types,
  extents) from the list the extension is compiled from.
"""

from __future__ import annotations

import errno
import functools
import os
import re
import types
from pathlib import Path

import eam

from cuheam import blocks

__all__ = ["PotParError", "ParameterSet", "check_potpar", "default_potpar", "load_parameters", "state_blocks"]


@functools.lru_cache(maxsize=1)
def state_blocks():
    """The fields of the four state blocks, as the extension is built with them.

    Returns a read-only mapping ``{block: ((field, type, extent), ...)}``, the
    same one on every call, with the blocks in module order (``eam``,
    ``counters``, ``eamdblexp``, ``cutoff_values``) and each block's fields in
    storage order; ``type`` is ``"double"`` or ``"int32_t"``, ``extent`` the
    element count of an array field and None for a single value.  Read from
    the list the extension is compiled from, ``blocks.def`` (package data once
    installed, ``core/state/`` of the repository in a source checkout).
    """
    here = Path(__file__).resolve().parent
    for path in (here / "data" / "blocks.def", here.parent / "core" / "state" / "blocks.def"):
        if path.is_file():
            break
    else:
        raise FileNotFoundError(f"the state-block list is missing: neither {here / 'data' / 'blocks.def'} "
                                f"nor {here.parent / 'core' / 'state' / 'blocks.def'} exists")
    limits, blocks = {}, {}
    for line in path.read_text(encoding="utf-8").splitlines():
        entry = re.match(r"\s*EAM_(LIMIT|BLOCK|SCALAR|ARRAY)\(([^)]*)\)", line)
        if entry is None:
            continue
        kind, args = entry.group(1), [a.strip() for a in entry.group(2).split(",")]
        if kind == "LIMIT":
            limits[args[0]] = int(args[1])
        elif kind == "BLOCK":
            blocks[args[0]] = []
        else:
            extent = None if kind == "SCALAR" else limits[args[3]] if args[3] in limits else int(args[3])
            blocks[args[0]].append((args[1], args[2], extent))
    return types.MappingProxyType({name: tuple(fields) for name, fields in blocks.items()})


# Field names of the two parameter blocks, in block order.
EAMDBLEXP_FIELDS, CUTOFF_VALUES_FIELDS = (
    tuple(field for field, _, _ in state_blocks()[block]) for block in ("eamdblexp", "cutoff_values")
)


class PotParError(ValueError):
    """A parameter file that the module's parser refuses; the message is the parser's diagnostic."""


def default_potpar():
    """Path (str) of the parameter set shipped with the package.

    Installed, it is package data (``cuheam/data/pot.par``); in a source
    checkout it is ``examples/pot.par`` of the repository.
    """
    here = Path(__file__).resolve().parent
    for candidate in (here / "data" / "pot.par", here.parent / "examples" / "pot.par"):
        if candidate.is_file():
            return str(candidate)
    raise FileNotFoundError(
        f"the bundled parameter set is missing: neither {here / 'data' / 'pot.par'} "
        f"nor {here.parent / 'examples' / 'pot.par'} exists"
    )


def _refuse_missing(path):
    if not os.path.exists(path):
        if _is_symlink_loop(path):
            return  # the parser's own open names the reason, in the words force_eam uses
        raise FileNotFoundError(2, "parameter file not found", path)
    if os.path.isdir(path):
        raise IsADirectoryError(21, "parameter file is a directory", path)


def _is_symlink_loop(path):
    try:
        os.stat(path)
    except OSError as exc:
        return exc.errno == errno.ELOOP
    return False


def check_potpar(path):
    """Check that ``path`` is a parameter file the module accepts; return its absolute path.

    The check is the module's own parser, run without touching the state
    blocks.  Raises FileNotFoundError for a path that does not exist,
    IsADirectoryError for a folder, and :class:`PotParError` (a ValueError)
    with the parser's diagnostic (file, line, column, token) otherwise.
    """
    path = os.path.abspath(os.fspath(path))
    _refuse_missing(path)
    diagnostic = blocks.check_potpar_file(path)
    if diagnostic is not None:
        raise PotParError(diagnostic)
    return path


class ParameterSet:
    """Snapshot of the blocks ``eamdblexp`` and ``cutoff_values`` after loading one file.

    ``apply()`` writes the snapshot back into the live blocks (two memory
    copies of the blocks' bytes); ``rcut`` is the cutoff radius of the set,
    ``path`` the file it came from, ``values()`` every field by name.
    """

    def __init__(self, path, eamdblexp, cutoff_values):
        self.path = path
        self._eamdblexp = bytes(eamdblexp)
        self._cutoff_values = bytes(cutoff_values)
        self._values = None

    def __setstate__(self, state):
        # A set pickled by a build whose parameter blocks have other sizes
        # cannot be written into these blocks byte for byte: read its file
        # anew instead.
        if (len(state["_eamdblexp"]), len(state["_cutoff_values"])) != (
            blocks.EAMDBLEXP_SPAN.size, blocks.CUTOFF_VALUES_SPAN.size
        ):
            state = vars(load_parameters(state["path"]))
        self.__dict__.update(state)

    @classmethod
    def capture(cls, path=None):
        """Snapshot of the blocks as they are now."""
        return cls(path, blocks.EAMDBLEXP_SPAN.read(), blocks.CUTOFF_VALUES_SPAN.read())

    def apply(self):
        """Write the snapshot into the live blocks."""
        blocks.EAMDBLEXP_SPAN.write(self._eamdblexp)
        blocks.CUTOFF_VALUES_SPAN.write(self._cutoff_values)

    def values(self):
        """All 49 field values as a dict (name -> Python number)."""
        if self._values is None:
            with blocks.LOCK:
                live = ParameterSet.capture()
                try:
                    self.apply()
                    out = {k: getattr(eam.eamdblexp, k).item() for k in EAMDBLEXP_FIELDS}
                    out.update((k, getattr(eam.cutoff_values, k).item()) for k in CUTOFF_VALUES_FIELDS)
                finally:
                    live.apply()
            self._values = out
        return dict(self._values)

    @property
    def rcut(self):
        return float(self.values()["rcut"])

    def __repr__(self):
        return f"ParameterSet(path={self.path!r}, rcut={self.rcut!r})"


def load_parameters(path=None):
    """Load a parameter file into the module and return its :class:`ParameterSet`.

    The file (default: :func:`default_potpar`) is read by the module's own
    parser and, when it is valid, rebuilds the blocks ``eamdblexp`` and
    ``cutoff_values`` exactly as the module's loader does from ``./pot.par``;
    the working directory and the configuration block ``eam`` are not
    touched.  A file the parser refuses raises :class:`PotParError` with its
    diagnostic (file, line, column, token), and the blocks stay as they were.
    """
    src = os.path.abspath(os.fspath(default_potpar() if path is None else path))
    _refuse_missing(src)
    with blocks.LOCK:
        diagnostic = blocks.load_potpar_file(src)
        if diagnostic is not None:
            raise PotParError(diagnostic)
        return ParameterSet.capture(src)
