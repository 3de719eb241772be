#!/usr/bin/env python3
"""Times qk against the usual compressors and writes a table and a plot.

Called by scripts/bench.sh, which installs the tools and builds qk; run that
instead.  Every case is run once under /usr/bin/time (peak resident memory,
and the round trip is checked with cmp), then timed by hyperfine: whole
processes, wall time, median of --runs runs.  With --interleave this script
times the runs itself, every tool in turn in each round, so that a slow spell
of the machine falls on all tools alike rather than on the one whose runs it
happened to meet.  Speeds are MB/s (10^6 bytes)
of original bytes for both directions; ratio is compressed / original.
"""

import argparse
import datetime
import hashlib
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MB = 1_000_000

# name -> (compress argv, expand argv); IN is the input file.  Peers write to
# standard output, which hyperfine sends to the output file.
PEERS = {
    "gzip -1": (["gzip", "-1", "-c", "IN"], ["gzip", "-d", "-c", "IN"]),
    "gzip -6": (["gzip", "-6", "-c", "IN"], ["gzip", "-d", "-c", "IN"]),
    "gzip -9": (["gzip", "-9", "-c", "IN"], ["gzip", "-d", "-c", "IN"]),
    "bzip2 -9": (["bzip2", "-9", "-c", "IN"], ["bzip2", "-d", "-c", "IN"]),
    # One thread, as xz 5.4 does by default; later versions default to all cores.
    "xz -6": (["xz", "-6", "-T1", "-c", "IN"], ["xz", "-d", "-c", "IN"]),
    "zstd -3": (["zstd", "-3", "-q", "-c", "IN"], ["zstd", "-d", "-q", "-c", "IN"]),
}
BASELINE = "qk baseline"
TOOL_KEYS = {"qk": "qk", "gzip-1": "gzip -1", "gzip-6": "gzip -6", "gzip-9": "gzip -9",
             "bzip2": "bzip2 -9", "xz": "xz -6", "zstd": "zstd -3"}


class Case:
    """One tool on one input: both directions, checked and timed."""

    def __init__(self, tool, name, path):
        self.tool, self.name, self.path = tool, name, path
        self.size = path.stat().st_size
        self.packed = 0
        self.seconds = {}  # "e"/"d" -> median wall seconds
        self.spread = {}   # "e"/"d" -> (max - min) / median
        self.rss_kib = {}  # "e"/"d" -> peak resident KiB
        self.digest = ""   # of the compressed file

    def speed(self, direction):
        return self.size / self.seconds[direction] / MB

    def ratio(self):
        return self.packed / self.size


class Runner:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.prefix = ["taskset", "-c", args.cores] if args.cores else []

    def argv(self, tool, direction, src, dst):
        """The command and where its standard output goes (None: to dst by name)."""
        if tool == "qk":
            return [self.args.qk, direction, str(src), str(dst)], None
        if tool == BASELINE:
            return [self.args.baseline, direction, str(src), str(dst)], None
        template = PEERS[tool][0 if direction == "e" else 1]
        return [str(src) if a == "IN" else a for a in template], dst

    def run_once(self, argv, stdout_path):
        """Runs argv once; returns its peak resident KiB, failing on any error."""
        rss = self.work / "rss"
        with open(stdout_path if stdout_path else os.devnull, "wb") as out:
            proc = subprocess.run(self.prefix + ["/usr/bin/time", "-f", "%M", "-o", str(rss)] + argv,
                                  stdout=out, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit(f"bench: {' '.join(argv)} failed with status {proc.returncode}: "
                     f"{proc.stderr.decode(errors='replace').strip()}")
        return int(rss.read_text().split()[-1])

    def time(self, argv, stdout_path):
        """Median and relative spread of wall seconds over the timed runs."""
        report = self.work / "hyperfine.json"
        cmd = self.prefix + ["hyperfine", "-N", "--style", "none", "--runs", str(self.args.runs),
                             "--export-json", str(report),
                             "--output", str(stdout_path) if stdout_path else "null",
                             " ".join(shell_word(a) for a in argv)]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        result = json.loads(report.read_text())["results"][0]
        median = result["median"]
        return median, (result["max"] - result["min"]) / median

    def commands(self, case, slot):
        """Both directions' commands; slot keeps the files of cases timed together apart."""
        packed = self.work / f"packed{slot}"
        back = self.work / f"back{slot}"
        e_argv, e_out = self.argv(case.tool, "e", case.path, packed)
        d_argv, d_out = self.argv(case.tool, "d", packed, back)
        return packed, back, (e_argv, e_out), (d_argv, d_out)

    def check(self, case, slot=0):
        """Runs both directions once: memory, the round trip, the compressed size."""
        packed, back, (e_argv, e_out), (d_argv, d_out) = self.commands(case, slot)
        for p in (packed, back):
            p.unlink(missing_ok=True)
        case.rss_kib["e"] = self.run_once(e_argv, e_out)
        case.rss_kib["d"] = self.run_once(d_argv, d_out)
        self.check_back(case, back, "")
        case.packed = packed.stat().st_size
        case.digest = hashlib.sha256(packed.read_bytes()).hexdigest()

    def check_back(self, case, back, when):
        if subprocess.run(["cmp", "-s", str(case.path), str(back)]).returncode != 0:
            sys.exit(f"bench: {case.tool} did not give back {case.name} exactly{when}")

    def check_size(self, case, packed):
        if packed.stat().st_size != case.packed:
            sys.exit(f"bench: {case.tool} wrote different sizes for {case.name} between runs")

    def measure(self, case):
        """Checks the round trip once (with memory), then times both directions."""
        self.check(case)
        packed, back, (e_argv, e_out), (d_argv, d_out) = self.commands(case, 0)
        case.seconds["e"], case.spread["e"] = self.time(e_argv, e_out)
        self.check_size(case, packed)
        case.seconds["d"], case.spread["d"] = self.time(d_argv, d_out)
        self.check_back(case, back, " when timed")
        print_case(case)

    def wall(self, argv, stdout_path):
        with open(stdout_path if stdout_path else os.devnull, "wb") as out:
            began = time.perf_counter()
            subprocess.run(self.prefix + argv, stdout=out, stderr=subprocess.DEVNULL, check=True)
            return time.perf_counter() - began

    def measure_interleaved(self, cases):
        """Checks each case once, then times them round by round: in each round
        every case compresses and then expands, the order turning each round."""
        for slot, case in enumerate(cases):
            self.check(case, slot)
        runs = {id(c): {"e": [], "d": []} for c in cases}
        for r in range(self.args.runs):
            turn = cases[r % len(cases):] + cases[:r % len(cases)]
            for case in turn:
                slot = cases.index(case)
                packed, back, e, d = self.commands(case, slot)
                runs[id(case)]["e"].append(self.wall(*e))
                self.check_size(case, packed)
                runs[id(case)]["d"].append(self.wall(*d))
                self.check_back(case, back, " when timed")
        for case in cases:
            for direction, secs in runs[id(case)].items():
                median = statistics.median(secs)
                case.seconds[direction] = median
                case.spread[direction] = (max(secs) - min(secs)) / median
            print_case(case)


def print_case(case):
    print(f"  {case.tool:11} {case.name:28} e {case.speed('e'):8.2f} MB/s  "
          f"d {case.speed('d'):8.2f} MB/s  ratio {case.ratio():.3f}  "
          f"rss {case.rss_kib['e']}/{case.rss_kib['d']} KiB", flush=True)


def shell_word(a):
    # hyperfine -N splits its command like a shell; file names here have no quotes.
    return f"'{a}'" if any(c in a for c in " \t\"\\") else a


def folder_files(folder):
    return sorted(p for p in folder.rglob("*")
                  if p.is_file() and not any(part.startswith(".") for part in p.relative_to(folder).parts))


def concatenate(files, dst):
    with open(dst, "wb") as out:
        for f in files:
            with open(f, "rb") as src:
                shutil.copyfileobj(src, out, 1 << 20)


def sample(files, total, size, dst):
    """size bytes with the folder's mix at any size: whole copies of the
    concatenation, then the same share of every file's start."""
    copies, rest = divmod(size, total)
    with open(dst, "wb") as out:
        for _ in range(copies):
            for f in files:
                with open(f, "rb") as src:
                    shutil.copyfileobj(src, out, 1 << 20)
        written = copies * total
        for f in files:
            share = -(-f.stat().st_size * rest // total)
            with open(f, "rb") as src:
                chunk = src.read(min(share, size - written))
            out.write(chunk)
            written += len(chunk)
    assert dst.stat().st_size == size


def adversarial(size, work):
    """Inputs that stress the search trees, each `size` bytes."""
    rng = random.Random(20261222)
    made = []

    def make(name, data_fn):
        p = work / name
        with open(p, "wb") as out:
            written = 0
            for block in data_fn():
                block = block[: size - written]
                out.write(block)
                written += len(block)
                if written == size:
                    break
        made.append((name, p))

    def repeat(block):
        while True:
            yield block

    make("run of 0x00", lambda: repeat(bytes(1 << 16)))
    make("run of spaces", lambda: repeat(b" " * (1 << 16)))

    def counters_be32():
        n = 0
        while True:
            yield b"".join((n + i).to_bytes(4, "big") for i in range(4096))
            n += 4096

    def counters_text():
        n = 0
        while True:
            yield "".join(f"{n + i:010d}\n" for i in range(4096)).encode()
            n += 4096

    make("counters, 32-bit big-endian", counters_be32)
    make("counters, decimal lines", counters_text)
    for period in (4036, 4095, 4096, 4097, 4100):
        block = rng.randbytes(period)
        make(f"period {period}", lambda block=block: repeat(block * max(1, (1 << 16) // len(block))))
    make("random bytes", lambda: iter(lambda: rng.randbytes(1 << 16), None))
    return made


def machine_line(args):
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    cores = f"pinned to cores {args.cores}" if args.cores else f"{os.cpu_count()} cores available"
    return f"{cpu}, {cores}"


def header(args, title):
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return [f"# {title}", "",
            f"Produced by `{args.command}` at {when} (scripts at commit {args.commit}); "
            f"{args.qk_label}.", "",
            f"Machine: {machine_line(args)}. Whole-process wall time, median of {args.runs} runs "
            + ("(interleaved: each round runs every tool in turn, the order turning each round)"
               if args.interleave else "(hyperfine)")
            + ", after one checked run per case (round trip compared with `cmp`; peak "
            "resident memory from `/usr/bin/time -f %M`). MB/s are 10^6 bytes of original data per "
            "second in both directions; ratio is compressed size / original size (lower is "
            "better); expansion is each tool's own expansion of its own output.", ""]


def fmt_speed(v):
    return f"{v:.1f}" if v >= 10 else f"{v:.2f}"


def corpus_report(args, inputs, cases):
    lines = header(args, "Benchmark: qk against common compressors")
    by_input = {}
    for c in cases:
        by_input.setdefault(c.name, []).append(c)
    gz = {c.name: c for c in cases if c.tool == "gzip -6"}
    qk = {c.name: c for c in cases if c.tool == "qk"}
    base = {c.name: c for c in cases if c.tool == BASELINE}
    def against(title, intro, other, other_e, other_d, rss):
        """A table of qk's speeds over another build's or tool's, per input."""
        nonlocal lines
        lines += [title, "", intro, "",
                  f"| input | size (MB) | qk e / {other_e} | qk d / {other_d} |"
                  + (" qk peak RSS e / d (KiB) |" if rss else ""),
                  "|---|---:|---:|---:|" + ("---:|" if rss else "")]
        for name, _ in inputs:
            if name in other and name in qk:
                q, o = qk[name], other[name]
                row = (f"| {name} | {q.size / MB:.2f} | {q.speed('e') / o.speed('e'):.2f} | "
                       f"{q.speed('d') / o.speed('d'):.2f} |")
                if rss:
                    row += f" {q.rss_kib['e']} / {q.rss_kib['d']} |"
                lines.append(row)
        lines.append("")

    if base and qk:
        against("## qk against the baseline build",
                f"The baseline is {args.baseline_label}. Its compressed files are identical to "
                "qk's on every input (checked).", base, "baseline e", "baseline d", rss=False)
    if gz and qk:
        against("## qk against gzip -6",
                "Compression speed of `qk e` over `gzip -6`, and expansion speed of `qk d` over "
                "`gzip -d` on gzip -6's output (above 1: qk is faster).", gz, "gzip -6", "gzip -d",
                rss=True)
    lines += ["## Every tool and input", "",
              "| input | tool | compress MB/s | expand MB/s | ratio | peak RSS e / d (KiB) | spread e / d |",
              "|---|---|---:|---:|---:|---:|---:|"]
    for name, _ in inputs:
        for c in by_input.get(name, []):
            tool = f"**{c.tool}**" if c.tool.startswith("qk") else c.tool
            lines.append(f"| {name} | {tool} | {fmt_speed(c.speed('e'))} | {fmt_speed(c.speed('d'))} | "
                         f"{c.ratio():.3f} | {c.rss_kib['e']} / {c.rss_kib['d']} | "
                         f"{c.spread['e']:.0%} / {c.spread['d']:.0%} |")
    lines += ["", "Spread is (slowest − fastest) / median of the timed runs.", "",
              "Commands (`IN` is the input; the peers' standard output goes to the output file):", ""]
    lines.append("- qk: `qk e IN OUT`, `qk d IN OUT`")
    if base:
        lines.append(f"- {BASELINE}: the same commands with {args.baseline}")
    for tool, (e, d) in PEERS.items():
        if any(c.tool == tool for c in cases):
            lines.append(f"- {tool}: `{' '.join(e)}`, `{' '.join(d)}`")
    if args.svg_name:
        lines += ["", f"![compression and expansion speed against ratio]({args.svg_name})"]
    return "\n".join(lines) + "\n"


def scaling_report(args, groups):
    lines = header(args, "Benchmark: qk's cost per byte by input size and on adversarial inputs")
    for title, note, cases in groups:
        lines += [f"## {title}", "", note, "",
                  "| input | size (MB) | qk e MB/s | qk e ns/byte | qk d MB/s | qk d ns/byte | ratio | peak RSS e / d (KiB) |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|"]
        for c in cases:
            lines.append(f"| {c.name} | {c.size / MB:g} | {fmt_speed(c.speed('e'))} | "
                         f"{c.seconds['e'] * 1e9 / c.size:.1f} | {fmt_speed(c.speed('d'))} | "
                         f"{c.seconds['d'] * 1e9 / c.size:.1f} | {c.ratio():.3f} | "
                         f"{c.rss_kib['e']} / {c.rss_kib['d']} |")
        lines.append("")
    return "\n".join(lines)


def svg_plot(cases, title):
    """Two panels, compression and expansion: speed (log) against ratio."""
    width, height, pw, ph = 960, 410, 380, 300
    colors = {"qk": "#d62728", BASELINE: "#7f7f7f", "gzip -1": "#1f77b4", "gzip -6": "#2b8cbe", "gzip -9": "#08589e",
              "bzip2 -9": "#2ca02c", "xz -6": "#9467bd", "zstd -3": "#ff7f0e"}
    ratios = [c.ratio() for c in cases]
    rlo = math.floor(min(ratios) * 20) / 20
    rhi = math.ceil(max(ratios) * 20) / 20
    if rhi - rlo < 0.1:
        rhi = rlo + 0.1
    speeds = [c.speed(d) for c in cases for d in "ed"]
    slo = 10 ** math.floor(math.log10(min(speeds)))
    shi = 10 ** math.ceil(math.log10(max(speeds)))
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15">{esc(title)}</text>']
    for i, (direction, label) in enumerate((("e", "compression"), ("d", "expansion"))):
        x0, y0 = 70 + i * 470, 50

        def px(r):
            return x0 + (r - rlo) / (rhi - rlo) * pw

        def py(s):
            return y0 + ph - (math.log10(s) - math.log10(slo)) / (math.log10(shi) - math.log10(slo)) * ph

        out.append(f'<rect x="{x0}" y="{y0}" width="{pw}" height="{ph}" fill="none" stroke="#444"/>')
        out.append(f'<text x="{x0 + pw / 2}" y="{y0 - 8}" text-anchor="middle">{label}</text>')
        decade = slo
        while decade <= shi * 1.0001:
            for m in (1, 2, 5):
                s = decade * m
                if slo <= s <= shi * 1.0001:
                    y = py(s)
                    out.append(f'<line x1="{x0}" y1="{y:.1f}" x2="{x0 + pw}" y2="{y:.1f}" stroke="#ddd"/>')
                    out.append(f'<text x="{x0 - 6}" y="{y + 4:.1f}" text-anchor="end">{s:g}</text>')
            decade *= 10
        steps = round((rhi - rlo) / 0.05)
        for k in range(steps + 1):
            r = rlo + k * 0.05
            x = px(r)
            out.append(f'<line x1="{x:.1f}" y1="{y0}" x2="{x:.1f}" y2="{y0 + ph}" stroke="#eee"/>')
            out.append(f'<text x="{x:.1f}" y="{y0 + ph + 16}" text-anchor="middle">{r:.2f}</text>')
        out.append(f'<text x="{x0 + pw / 2}" y="{y0 + ph + 36}" text-anchor="middle">'
                   'ratio (compressed / original, lower is better)</text>')
        out.append(f'<text transform="translate({x0 - 48},{y0 + ph / 2}) rotate(-90)" '
                   'text-anchor="middle">MB/s of original bytes (log)</text>')
        placed = []  # label boxes so far: tools with nearly equal figures share a spot
        for c in sorted(cases, key=lambda c: -c.speed(direction)):
            x, y = px(c.ratio()), py(c.speed(direction))
            color = colors.get(c.tool, "#333")
            r = 6 if c.tool.startswith("qk") else 4.5
            out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r}" fill="{color}"/>')
            lx, ly, lw = x + 8, y + 4, 7 * len(c.tool)
            while any(abs(ly - py_) < 13 and lx < px_ + pw_ and px_ < lx + lw for px_, py_, pw_ in placed):
                ly += 13
            placed.append((lx, ly, lw))
            out.append(f'<text x="{lx:.1f}" y="{ly:.1f}" fill="{color}">{esc(c.tool)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def parse_size(text):
    units = {"K": 10**3, "M": 10**6, "G": 10**9}
    return int(float(text[:-1]) * units[text[-1].upper()]) if text[-1].upper() in units else int(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("folder", type=Path)
    ap.add_argument("--qk", required=True)
    ap.add_argument("--qk-label", default="qk")
    ap.add_argument("--baseline", default="")
    ap.add_argument("--baseline-label", default="")
    ap.add_argument("--commit", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cores", default="")
    ap.add_argument("--tools", default=",".join(TOOL_KEYS))
    ap.add_argument("--scaling", action="store_true")
    ap.add_argument("--interleave", action="store_true")
    ap.add_argument("--sizes", default="1M,10M,100M,1G")
    ap.add_argument("--adversarial-size", default="10M")
    ap.add_argument("--out", type=Path, required=True)
    ap.add_argument("--command", required=True)
    args = ap.parse_args()
    args.svg_name = ""

    files = folder_files(args.folder)
    if not files:
        sys.exit(f"bench: no files in {args.folder}")
    total = sum(f.stat().st_size for f in files)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="qk-bench-") as tmp:
        work = Path(tmp)
        runner = Runner(args, work)
        if args.scaling:
            groups = []
            sized = []
            for text in args.sizes.split(","):
                size = parse_size(text)
                p = work / f"mix-{text}"
                print(f"building {text} input from {args.folder}", flush=True)
                sample(files, total, size, p)
                sized.append((f"corpus mix, {text}B", p))
            adv = adversarial(parse_size(args.adversarial_size), work)
            for title, note, inputs in (
                    ("By input size",
                     f"The folder's files ({total / MB:.1f} MB in all) in the same mix at every size: "
                     "whole copies of their concatenation, then the same share of each file's start.",
                     sized),
                    ("Adversarial inputs for the search trees",
                     "Long runs of one byte, sorted keys, random blocks repeated with periods around "
                     "the 4096-byte window, and random bytes.",
                     adv)):
                cases = []
                for name, p in inputs:
                    case = Case("qk", name, p)
                    runner.measure(case)
                    cases.append(case)
                    p.unlink()  # the 1 GB input needs the room only while it runs
                groups.append((title, note, cases))
            args.out.with_suffix(".md").write_text(scaling_report(args, groups))
            print(f"wrote {args.out.with_suffix('.md')}")
            return

        concat = work / "all-files"
        concatenate(files, concat)
        largest = sorted(files, key=lambda f: (-f.stat().st_size, str(f)))[:5]
        inputs = [(f"all {len(files)} files, concatenated", concat)]
        inputs += [(str(f.relative_to(args.folder)), f) for f in largest]
        tools = []
        for key in args.tools.split(","):
            if key not in TOOL_KEYS:
                sys.exit(f"bench: unknown tool {key}; known: {', '.join(TOOL_KEYS)}")
            tools.append(TOOL_KEYS[key])
        if args.baseline:
            tools.insert(tools.index("qk") + 1 if "qk" in tools else 0, BASELINE)
        cases = []
        for name, p in inputs:
            print(f"{name} ({p.stat().st_size / MB:.2f} MB)", flush=True)
            these = [Case(tool, name, p) for tool in tools]
            if args.interleave:
                runner.measure_interleaved(these)
            else:
                for case in these:
                    runner.measure(case)
            cases += these
            made = {case.tool: case.digest for case in these}
            # Speed work must not change a single compressed byte.
            if "qk" in made and BASELINE in made and made["qk"] != made[BASELINE]:
                sys.exit(f"bench: qk and the baseline compress {name} differently")
        svg = args.out.with_suffix(".svg")
        args.svg_name = svg.name
        svg.write_text(svg_plot([c for c in cases if c.name == inputs[0][0]],
                                f"{inputs[0][0]} ({concat.stat().st_size / MB:.1f} MB), "
                                f"{machine_line(args)}"))
        args.out.with_suffix(".md").write_text(corpus_report(args, inputs, cases))
        print(f"wrote {args.out.with_suffix('.md')} and {svg}")


if __name__ == "__main__":
    main()
