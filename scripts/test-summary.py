#!/usr/bin/env python3
"""Sums up the test runs of the test command: for each build, how many tests
passed, failed and were skipped, and why each skipped one was skipped (the
reason it printed), so that a skip is never silent.

    scripts/test-summary.py [--notes FILE] NAME=JUNIT.xml ...

FILE holds one line for each part of the command that did not run at all
(a sanitizer that cannot run under an emulator, say), with its reason.
"""
import collections
import sys
import xml.etree.ElementTree as ET


def reason(output):
    """The reason a skipped test printed: GoogleTest's line after "Skipped",
    else the last line of the output (a script that exits 77 ends with it)."""
    lines = [line.strip() for line in (output or "").splitlines() if line.strip()]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1]
    return lines[-1] if lines else "(no reason printed)"


def main(args):
    notes = []
    if args[:1] == ["--notes"]:
        try:
            with open(args[1]) as f:
                notes = [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            pass
        args = args[2:]
    totals = collections.Counter()
    for arg in args:
        name, _, path = arg.partition("=")
        counts = collections.Counter()
        skipped = collections.defaultdict(list)
        for case in ET.parse(path).getroot().iter("testcase"):
            if case.find("failure") is not None or case.find("error") is not None:
                counts["failed"] += 1
            elif case.find("skipped") is not None or case.get("status") == "notrun":
                counts["skipped"] += 1
                skipped[reason(case.findtext("system-out"))].append(case.get("name"))
            else:
                counts["passed"] += 1
        totals.update(counts)
        print(f"{name}: {counts['passed']} passed, {counts['failed']} failed, "
              f"{counts['skipped']} skipped")
        for why, tests in sorted(skipped.items()):
            shown = ", ".join(tests[:3]) + (f" and {len(tests) - 3} more" if len(tests) > 3 else "")
            print(f"  skipped {len(tests)}: {why} ({shown})")
    for note in notes:
        print(f"not run: {note}")
    print(f"all: {totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
    return 1 if totals["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
