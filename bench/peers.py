"""eam.force_eam against a LAMMPS molecular-dynamics step, side by side.

    python bench/peers.py                  # writes bench/results/peers.md and peers.json
    python bench/peers.py --cpus 8-11      # pin the process to these 4 cores
    python bench/peers.py --quick

What is compared, per configuration (fcc Cu + H2 of 32, 108 and 500 atoms,
cuheam.configs), on one and on four threads:

* LAMMPS steady-state MD: the same functions as a setfl table of the
  module's own routines (cuheam.write_setfl, as `cuheam export-setfl`
  writes it), `pair_style eam/alloy`, `fix nve`, 0.5 fs steps from 300 K,
  `neighbor 1.0 bin` (--skin; LAMMPS's default for metal units is 2.0, which
  makes its steps slower: more pairs in the lists) and `neigh_modify every 1
  delay 0 check yes` (lists are rebuilt only when an atom has moved half the
  skin; the rebuilds are part of the time per step); after 200 steps of warm-up, `run N pre no post no` is timed and
  divided by N: the time per step of a running simulation, forces and
  integration.  Four threads: `-sf omp -pk omp 4` (`eam/alloy/omp`).
* eam.force_eam(box, r): the whole Python call (argument conversion, the
  pot.par read, the evaluation), per call, with eam_set_num_threads(1) and (4).
* At 500 atoms, the straightforward evaluation (eam_reference_eamh2cu, one
  thread) on the same configuration, through ctypes.
* Only under its own label: LAMMPS `run 0` on a fresh configuration (new
  positions scattered in, neighbour lists built, forces), what a caller pays
  who hands LAMMPS one configuration at a time.

Methods are interleaved over the repetitions and the medians reported, with
their range.  The load of the machine is recorded (os.getloadavg before and
after).
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import platform
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from cuheam import configs  # noqa: E402
from cuheam.setfl import MASS, import_lammps, write_setfl  # noqa: E402

SIZES = {32: 2, 108: 3, 500: 5}


class LammpsMD:
    """One LAMMPS instance running NVE MD of a configuration."""

    def __init__(self, setfl, config, threads, skin):
        lammps = import_lammps().lammps
        args = ["-screen", "none", "-log", "none", "-nocite"]
        if threads > 1:
            args += ["-sf", "omp", "-pk", "omp", str(threads)]
        self.lmp = lammps(cmdargs=args)
        self.config = config
        self.n = config.natoms
        lx, ly, lz = (float(v) for v in config.box)
        for c in [
            "units metal", "atom_style atomic", "atom_modify map array", "boundary p p p",
            f"region box block 0 {lx!r} 0 {ly!r} 0 {lz!r}", "create_box 2 box",
            f"mass 1 {MASS['Cu']}", f"mass 2 {MASS['H']}",
            "pair_style eam/alloy", f"pair_coeff * * {setfl} Cu H",
            f"neighbor {skin} bin", "neigh_modify every 1 delay 0 check yes",
            "timestep 0.0005", "thermo_style custom step pe", "thermo 0",
        ]:
            self.lmp.command(c)
        types = [1] * config.ncu + [2, 2]
        self.x = np.mod(config.positions, config.box)
        self.lmp.create_atoms(self.n, list(range(1, self.n + 1)), types, self.x.reshape(-1).tolist())
        self.lmp.command("velocity all create 300.0 4928459 mom yes rot no dist gaussian")
        self.lmp.command("fix 1 all nve")
        self.lmp.command("run 200")
        self.version = self.lmp.version()
        self.xbuf = (ctypes.c_double * (3 * self.n))()

    def steps(self, nsteps):
        """Wall time of `run nsteps pre no post no`, per step."""
        t = time.perf_counter()
        self.lmp.command(f"run {nsteps} pre no post no")
        return (time.perf_counter() - t) / nsteps

    def fresh(self):
        """run 0 on a configuration scattered in anew (setup, neighbour lists, forces)."""
        t = time.perf_counter()
        self.xbuf[:] = self.x.reshape(-1)
        self.lmp.scatter_atoms("x", 1, 3, self.xbuf)
        self.lmp.command("run 0 pre yes post no")
        return time.perf_counter() - t

    def close(self):
        self.lmp.close()


def per_call(fn, min_time):
    """Seconds per call of fn, over a loop of at least min_time seconds."""
    n = 1
    while True:
        t = time.perf_counter()
        for _ in range(n):
            fn()
        dt = time.perf_counter() - t
        if dt >= min_time:
            return dt / n
        n *= 2 if dt < min_time / 8 else 1 + int(min_time / max(dt, 1e-9))


def median_range(values):
    v = sorted(values)
    return {"median": float(np.median(v)), "min": float(v[0]), "max": float(v[-1]), "n": len(v)}


def fmt(s):
    return f"{s * 1e6:.1f} us" if s < 1e-3 else f"{s * 1e3:.2f} ms"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--cpus", default=None, help="pin the process to these cores (e.g. 8-11)")
    ap.add_argument("--quick", action="store_true", help="3 repetitions, short loops")
    ap.add_argument("--skin", type=float, default=1.0, help="LAMMPS neighbour skin in A (default 1.0)")
    ap.add_argument("--out", default=str(ROOT / "bench" / "results"))
    ap.add_argument("--potpar", default=str(ROOT / "examples" / "pot.par"))
    args = ap.parse_args(argv)
    reps = 3 if args.quick else args.reps
    loop = 0.05 if args.quick else 0.3
    if args.cpus:
        lo, _, hi = args.cpus.partition("-")
        os.sched_setaffinity(0, set(range(int(lo), int(hi or lo) + 1)))
    os.environ.setdefault("OMP_NUM_THREADS", "1")

    import eam

    lib = ctypes.CDLL(eam.__file__)
    lib.eam_set_num_threads.argtypes = [ctypes.c_int]
    lib.eam_set_num_threads.restype = ctypes.c_int
    lib.eam_reference_eamh2cu.argtypes = []
    lib.eam_reference_eamh2cu.restype = None

    work = Path(tempfile.mkdtemp(prefix="eam-peers-"))
    (work / "pot.par").write_bytes(Path(args.potpar).read_bytes())
    os.chdir(work)
    setfl = write_setfl(work / "CuH.eam.alloy", args.potpar)

    load_before = os.getloadavg()
    results = {"machine": {"python": platform.python_version(), "numpy": np.__version__,
                           "lammps": None, "cpus": sorted(os.sched_getaffinity(0)),
                           "cores": os.cpu_count(), "loadavg_before": load_before, "skin": args.skin},
               "rows": []}
    for natoms, cells in SIZES.items():
        c = configs.fcc_block(cells)
        assert c.natoms == natoms
        box = np.asarray(c.box, float)
        r = c.r
        md = {t: LammpsMD(setfl, c, t, args.skin) for t in (1, 4)}
        results["machine"]["lammps"] = md[1].version
        nsteps = max(20, int(loop / (3e-7 * natoms)))

        def ours(threads):
            def call():
                eam.force_eam(box, r)
            def timed():
                lib.eam_set_num_threads(threads)
                return per_call(call, loop)
            return timed

        def reference():
            eam.force_eam(box, r)  # the state blocks hold the configuration
            return per_call(lib.eam_reference_eamh2cu, loop)

        methods = {"lammps_md_1": lambda: md[1].steps(nsteps), "lammps_md_4": lambda: md[4].steps(nsteps),
                   "force_eam_1": ours(1), "force_eam_4": ours(4),
                   "lammps_fresh_1": lambda: per_call(md[1].fresh, loop)}
        if natoms == 500:
            methods["reference_1"] = reference
        samples = {k: [] for k in methods}
        for _ in range(reps):
            for k, fn in methods.items():
                samples[k].append(fn())
        lib.eam_set_num_threads(1)
        for m in md.values():
            m.close()
        row = {"natoms": natoms, "timings": {k: median_range(v) for k, v in samples.items()}}
        t = row["timings"]
        row["ratios"] = {
            "force_eam_1 / lammps_md_1": t["force_eam_1"]["median"] / t["lammps_md_1"]["median"],
            "force_eam_4 / lammps_md_4": t["force_eam_4"]["median"] / t["lammps_md_4"]["median"],
        }
        if "reference_1" in t:
            row["ratios"]["force_eam_1 / reference_1"] = t["force_eam_1"]["median"] / t["reference_1"]["median"]
        results["rows"].append(row)
        print(natoms, {k: fmt(v["median"]) for k, v in t.items()}, {k: round(v, 3) for k, v in row["ratios"].items()},
              flush=True)
    results["machine"]["loadavg_after"] = os.getloadavg()

    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "peers.json").write_text(json.dumps(results, indent=1) + "\n")
    write_markdown(out / "peers.md", results, reps)
    print(f"wrote {out / 'peers.md'}")


def write_markdown(path, results, reps):
    m = results["machine"]
    lines = [
        "# eam.force_eam against a LAMMPS MD step",
        "",
        f"`python bench/peers.py` ({reps} repetitions, medians; in brackets the range), Python {m['python']}, "
        f"NumPy {m['numpy']}, LAMMPS {m['lammps']} (neighbour skin {m['skin']} A), process pinned to cores {m['cpus']} of {m['cores']}. "
        f"The machine was shared with other jobs: load average {m['loadavg_before'][0]:.1f} before and "
        f"{m['loadavg_after'][0]:.1f} after (1-minute).",
        "",
        "| atoms | LAMMPS MD step, 1 thread | force_eam, 1 thread | ratio | LAMMPS MD step, `eam/alloy/omp` 4 threads "
        "| force_eam, 4 threads | ratio |",
        "|---|---|---|---|---|---|---|",
    ]
    for row in results["rows"]:
        t = row["timings"]

        def cell(k):
            v = t[k]
            return f"{fmt(v['median'])} ({fmt(v['min'])}..{fmt(v['max'])})"
        r = row["ratios"]
        lines.append(f"| {row['natoms']} | {cell('lammps_md_1')} | {cell('force_eam_1')} | "
                     f"**{r['force_eam_1 / lammps_md_1']:.2f}** | {cell('lammps_md_4')} | {cell('force_eam_4')} | "
                     f"**{r['force_eam_4 / lammps_md_4']:.2f}** |")
    lines += ["", "The straightforward evaluation (`eam_reference_eamh2cu`, one thread, through ctypes):", ""]
    for row in results["rows"]:
        t = row["timings"]
        if "reference_1" in t:
            lines.append(f"* {row['natoms']} atoms: {fmt(t['reference_1']['median'])}; force_eam on one thread is "
                         f"**{row['ratios']['force_eam_1 / reference_1']:.3f}** of it.")
    lines += ["", "Fresh configuration (LAMMPS `run 0 pre yes` after scattering the positions in: setup, "
              "neighbour lists and forces, one thread; what a caller pays who hands LAMMPS one configuration "
              "at a time, not what an MD user pays):", ""]
    for row in results["rows"]:
        lines.append(f"* {row['natoms']} atoms: {fmt(row['timings']['lammps_fresh_1']['median'])}")
    lines.append("")
    path.write_text("\n".join(lines))


if __name__ == "__main__":
    main()
