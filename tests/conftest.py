"""Shared fixtures: parameter files, working folders holding one, the native
handle and the subprocess runner (the helpers themselves are in helpers.py)."""

from __future__ import annotations

import os

# NumPy's BLAS on one thread, for the tests and the commands they start,
# unless the caller chose otherwise.  The tests' matrices are tiny, and a BLAS
# that wakes a thread per core for each of them crawls once the machine's
# cores are all busy: a relaxation of a few dozen steps took minutes instead
# of a second.  Set before anything imports NumPy.
for _name in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, "1")

import pytest  # noqa: E402

import reference  # noqa: E402
from helpers import bundled_potpar, potpar_text, run_python, working_folder, write_potpar


@pytest.fixture
def params():
    """A fresh copy of the standard test parameters."""
    return reference.standard_params()


@pytest.fixture(name="potpar_text")
def potpar_text_fixture():
    """The pot.par text maker (see ``helpers.potpar_text``)."""
    return potpar_text


@pytest.fixture(name="write_potpar")
def write_potpar_fixture():
    return write_potpar


@pytest.fixture
def in_potpar_dir(tmp_path, monkeypatch):
    """The test runs in a fresh directory holding the standard pot.par; yields the directory."""
    write_potpar(tmp_path)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def potinit_params(in_potpar_dir):
    """Standard parameters loaded by potinit from a pot.par in a fresh directory, as the blocks hold them."""
    import native

    native.zero_blocks()
    native.potinit()
    return native.get_params()


@pytest.fixture(scope="module")
def bundled_workdir(tmp_path_factory):
    """A working directory holding the bundled pot.par, for a whole test module."""
    with working_folder(tmp_path_factory.mktemp("bundled"), bundled_potpar()) as d:
        yield d


@pytest.fixture
def core():
    """The native handle, with every state block cleared before the test."""
    import native

    native.zero_blocks()
    return native


@pytest.fixture(name="run_python")
def run_python_fixture():
    return run_python
