#!/usr/bin/env python3
"""How far qk e runs from its bound on 1, 2, 4 and 8 cores.

Called by scripts/bench.sh --bound, which builds qk and qk_bound.  For the
folder's concatenation and its five largest files, qk_bound measures the
parts of the bound on the first core of --cores (trees alone, coding alone,
the largest tree alone; the minimum of --runs runs), and then qk e is timed
as a whole process pinned to the first P cores (the median of --runs runs,
in rounds that take every core count in turn).  The bound on P cores is
max(coding, largest tree, (trees + coding) / P): the coder cannot run ahead
of its matches and no tree can be split.  Writes PREFIX.md.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402  (the same inputs and report header as the main benchmark)


def cpu_list(text):
    cores = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cores += list(range(int(lo), int(hi or lo) + 1))
    return cores


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("folder", type=Path)
    ap.add_argument("--qk", required=True)
    ap.add_argument("--qk-label", default="qk")
    ap.add_argument("--bound-tool", required=True)
    ap.add_argument("--commit", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cores", default="0-7")
    ap.add_argument("--out", required=True)
    ap.add_argument("--command", default="scripts/bench.sh --bound")
    args = ap.parse_args()
    cores = cpu_list(args.cores)
    counts = [p for p in (1, 2, 4, 8) if p <= len(cores)]

    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        files = bench.folder_files(args.folder)
        concat = work / "concatenation"
        bench.concatenate(files, concat)
        inputs = [("concatenation", concat)] + [
            (f.name, f) for f in sorted(files, key=lambda f: f.stat().st_size, reverse=True)[:5]]

        parts = {}
        for name, path in inputs:
            out = subprocess.run(["taskset", "-c", str(cores[0]), args.bound_tool, "--runs",
                                  str(args.runs), str(path)], check=True, capture_output=True,
                                 text=True).stdout.split()
            parts[name] = dict(trees=float(out[2]), coding=float(out[3]), largest=float(out[4]),
                               byte=int(out[5]))
            print(f"{name}: trees {out[2]} s, coding {out[3]} s, largest tree (byte {out[5]}) "
                  f"{out[4]} s", flush=True)

        times = {}
        for r in range(args.runs):
            for name, path in inputs:
                for p in counts:
                    pin = ",".join(str(c) for c in cores[:p])
                    t0 = time.perf_counter()
                    subprocess.run(["taskset", "-c", pin, args.qk, "e", str(path), str(work / "x.qk")],
                                   check=True, stdout=subprocess.DEVNULL)
                    times.setdefault((name, p), []).append(time.perf_counter() - t0)

    when = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    lines = [
        "# qk e against its bound on 1 to 8 cores",
        "",
        f"Produced by `{args.command}` at {when} (scripts at commit {args.commit}); "
        f"{args.qk_label}. Machine: {bench.machine_line(args)}.",
        "",
        "Parts measured by `qk_bound` on one core (minimum of the runs): the tree operations of",
        "one thread, the coder alone from matches found beforehand, and the operations of the",
        "costliest tree run by a share that owns it alone. The bound on P cores is",
        "max(coding, largest tree, (trees + coding) / P). `qk e` is timed as a whole process",
        "pinned to the first P cores (median of the runs). Times in seconds.",
        "",
        "| input | trees | coding | largest tree (byte) | cores | bound | qk e | qk e / bound |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for name, _ in inputs:
        pr = parts[name]
        for p in counts:
            bound = max(pr["coding"], pr["largest"], (pr["trees"] + pr["coding"]) / p)
            got = statistics.median(times[(name, p)])
            lines.append(f"| {name} | {pr['trees']:.3f} | {pr['coding']:.3f} | "
                         f"{pr['largest']:.3f} ({pr['byte']}) | {p} | {bound:.3f} | {got:.3f} | "
                         f"{got / bound:.2f} |")
    text = "\n".join(lines) + "\n"
    Path(args.out + ".md").write_text(text)
    print(text)


if __name__ == "__main__":
    main()
