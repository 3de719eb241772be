#!/usr/bin/env python3
"""Times `qk d` on one core against a baseline binary, and on two cores against
its own one-core speed: medians of interleaved runs, each pinned with taskset, each writing a new output file.

  scripts/expand_speed.py --qk build/release/qk --baseline OTHER_QK \
      --one 7 --two 5,6 [--runs 21] [--out-dir DIR] FILE...

Each FILE is compressed first with --qk (into --out-dir, default a temporary
folder); every run writes its output there too and is checked once against
FILE.  Prints a Markdown table.
"""
import argparse, filecmp, os, statistics, subprocess, sys, tempfile, time


def run(cmd):
    # Each run writes a new file: truncating the last one's output, in the
    # timed run, would charge one file's size to the next.
    if os.path.exists(cmd[-1]):
        os.unlink(cmd[-1])
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qk", required=True)
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--one", default="7")
    ap.add_argument("--two", default="5,6")
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--out-dir")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    work = a.out_dir or tempfile.mkdtemp(prefix="qk-expand-")
    packed = {}
    for f in a.files:
        p = os.path.join(work, os.path.basename(f) + ".qk")
        subprocess.run([a.qk, "e", f, p], check=True, stdout=subprocess.DEVNULL)
        packed[f] = p
    out = os.path.join(work, "out")
    configs = [("base 1", a.baseline, a.one), ("qk 1", a.qk, a.one), ("qk 2", a.qk, a.two)]
    for f in a.files:  # every configuration gives the original bytes back
        for _, binary, cores in configs:
            run(["taskset", "-c", cores, binary, "d", packed[f], out])
            if not filecmp.cmp(out, f, shallow=False):
                sys.exit(f"{binary} on {cores}: wrong bytes for {f}")
    times = {(f, c[0]): [] for f in a.files for c in configs}
    for _ in range(a.runs):
        for f in a.files:
            for name, binary, cores in configs:
                times[(f, name)].append(run(["taskset", "-c", cores, binary, "d", packed[f], out]))
    print(f"| file | MB | baseline, core {a.one} (ms) | qk, core {a.one} (ms) | qk / baseline, 1 core |"
          f" qk, cores {a.two} (ms) | 2 cores over 1 core |")
    print("|---|---|---|---|---|---|---|")
    for f in a.files:
        b, one, two = (statistics.median(times[(f, n)]) * 1e3 for n in ("base 1", "qk 1", "qk 2"))
        mb = os.path.getsize(f) / 1e6
        print(f"| {os.path.basename(f)} | {mb:.1f} | {b:.1f} | {one:.1f} | {b / one:.3f}x | {two:.1f} | {one / two:.3f}x |")


if __name__ == "__main__":
    main()
