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
  :class:`ParameterSet`, the two parameter blocks as the load left them,
  which every evaluation hands back to the module in the same native call
  as the configuration, so that other code calling ``eam.force_eam`` with
  another file in between cannot change the results;
- :func:`state_blocks` lists the fields of the state blocks (names, types,
  extents) from the list the extension is compiled from
  (:func:`cuheam.blocks.state_blocks`).
"""

from __future__ import annotations

import errno
import os
from pathlib import Path

import eam

from cuheam import blocks

__all__ = ["PotParError", "ParameterSet", "check_potpar", "default_potpar", "load_parameters", "state_blocks"]


# The fields of the state blocks, from the list the extension is compiled from.
state_blocks = blocks.state_blocks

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
    """The blocks ``eamdblexp`` and ``cutoff_values`` as loading one file left them.

    Kept as images of the two blocks (:func:`cuheam.blocks.block_image`),
    which every evaluation of the companion hands to the module with the
    configuration, in the same native call; ``rcut`` is the cutoff radius of
    the set, ``path`` the file it came from, ``values()`` every field by name.
    """

    def __init__(self, path, eamdblexp, cutoff_values):
        self.path = path
        self._eamdblexp = eamdblexp
        self._cutoff_values = cutoff_values
        self._values = None

    def __setstate__(self, state):
        # A set pickled by a build whose parameter blocks have another layout
        # cannot be handed to these blocks: read its file anew instead.
        layouts = (blocks.BLOCK_DTYPES["eamdblexp"], blocks.BLOCK_DTYPES["cutoff_values"])
        if (state["_eamdblexp"].dtype, state["_cutoff_values"].dtype) != layouts:
            state = vars(load_parameters(state["path"]))
        self.__dict__.update(state)

    @classmethod
    def capture(cls, path=None):
        """The blocks as they are now, read through the module's views."""
        images = blocks.block_image("eamdblexp"), blocks.block_image("cutoff_values")
        for image, block, fields in zip(images, (eam.eamdblexp, eam.cutoff_values),
                                        (EAMDBLEXP_FIELDS, CUTOFF_VALUES_FIELDS)):
            for field in fields:
                image[field] = getattr(block, field)
        return cls(path, *images)

    def images(self):
        """The images of ``eamdblexp`` and ``cutoff_values`` (not to be changed)."""
        return self._eamdblexp, self._cutoff_values

    def apply(self):
        """Write the set into the live blocks, field by field through the module's views."""
        for image, block, fields in zip(self.images(), (eam.eamdblexp, eam.cutoff_values),
                                        (EAMDBLEXP_FIELDS, CUTOFF_VALUES_FIELDS)):
            for field in fields:
                setattr(block, field, image[field])

    def values(self):
        """All 49 field values as a dict (name -> Python number)."""
        if self._values is None:
            out = {k: self._eamdblexp[k].item() for k in EAMDBLEXP_FIELDS}
            out.update((k, self._cutoff_values[k].item()) for k in CUTOFF_VALUES_FIELDS)
            self._values = out
        return dict(self._values)

    @property
    def rcut(self):
        return float(self._eamdblexp["rcut"])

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
    diagnostic, eamdblexp, cutoff_values = blocks.load_potpar_file(src)
    if diagnostic is not None:
        raise PotParError(diagnostic)
    return ParameterSet(src, eamdblexp, cutoff_values)
