"""bench/rpmd_peers.py: its options and its report of a results file (nothing is timed here)."""

from __future__ import annotations

import json
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


sys.path.insert(0, str(ROOT / "bench"))
try:
    import rpmd_peers as peers
finally:
    sys.path.pop(0)


def test_defaults_and_lists():
    parser = peers.make_parser()
    args = parser.parse_args([])
    peers.check_args(parser, args)
    assert args.beads == [8, 16, 32] and args.routes == list(peers.ROUTES) and args.cpus is None
    args = parser.parse_args(["-P", "4,32", "--routes", "inproc,lammps-pimd", "--cpus", "1,3-4"])
    assert args.beads == [4, 32] and args.routes == ["inproc", "lammps-pimd"] and args.cpus == {1, 3, 4}


@pytest.mark.parametrize("argv,message", [
    (["--beads", "8,0"], "positive integers"),
    (["--beads", "eight"], "comma-separated integers"),
    (["--routes", "inproc,gromacs"], "routes are"),
    (["--cpus", "4-2"], "bad core range"),
    (["--steps", "15"], "--steps must be a positive multiple of 10"),
    (["--warmup", "5"], "--warmup must be a multiple of 10"),
    (["--repeats", "0"], "--repeats must be at least 1"),
    (["--timeout", "2", "--window", "3"], "--timeout must be longer than --window"),
])
def test_bad_options_are_refused_with_the_reason(argv, message, capsys):
    parser = peers.make_parser()
    with pytest.raises(SystemExit) as exc:
        peers.check_args(parser, parser.parse_args(argv))
    assert exc.value.code == 2
    assert message in capsys.readouterr().err


def test_report_of_a_results_file(tmp_path, capsys):
    summary = [
        {"route": "inproc", "P": 8, "runs": 3, "failed": 0, "wall_median": 1.3e-4, "wall_min": 1.2e-4,
         "wall_max": 1.4e-4, "cpu_median": 1.3e-4, "cpu_min": 1.2e-4, "cpu_max": 1.4e-4},
        {"route": "ipi-cuheam", "P": 8, "runs": 3, "failed": 0, "wall_median": 5.2e-3, "wall_min": 5e-3,
         "wall_max": 6e-3, "cpu_median": 6.5e-3, "cpu_min": 6e-3, "cpu_max": 7e-3},
        {"route": "lammps-pimd", "P": 8, "runs": 0, "failed": 3, "error": "mpirun ended early"},
    ]
    path = tmp_path / "r.json"
    path.write_text(json.dumps({"meta": {}, "summary": summary, "runs": []}))
    peers.main(["--report", str(path)])
    out = capsys.readouterr().out
    assert "| 8 | i-PI + P `cuheam-ipi-driver` clients | 5.2 ms (5 ms..6 ms) | 6.5 ms (6 ms..7 ms) | 3 |" in out
    assert "| 8 | LAMMPS `fix pimd/langevin`, P partitions | failed | failed | 0 |" in out
    assert "| 8 | i-PI + P `cuheam-ipi-driver` clients | 40x | 50x |" in out
