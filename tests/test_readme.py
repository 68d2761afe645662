"""Every Python example of README.md runs as written: each code block on its
own, in a fresh interpreter, in an empty folder (no pot.par, no checkout
around it), with nothing on standard error."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from helpers import tail

pytest.importorskip("eam")
pytest.importorskip("ase")

README = Path(__file__).resolve().parent.parent / "README.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README.read_text(), re.S | re.M) if README.is_file() else []


def test_readme_has_examples():
    assert BLOCKS, "no python blocks found in the README"


@pytest.mark.parametrize("code", BLOCKS, ids=[f"block{k + 1}" for k in range(len(BLOCKS))])
def test_readme_block_runs_on_its_own(code, tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=240)
    assert (proc.returncode, proc.stderr) == (0, ""), tail(proc.stderr)
    assert proc.stdout.strip()  # every example shows its result
