"""Sums up an llvm-cov export summary per folder of src/.

Usage: python3 scripts/fuzz_coverage.py SUMMARY.json

Prints, for each folder of src/ the replayed target reached at all, the
regions (the code fragments clang's source-based coverage counts: a region is
a stretch of code that runs as a whole, close to libFuzzer's edges) and the
branches (each direction of a condition) reached, out of those compiled into
the target. Files outside src/ (the target, the test support) are left out.
"""

from __future__ import annotations

import json
import re
import sys
from collections import defaultdict


def folder_of(filename: str) -> str | None:
    match = re.search(r"(?:^|/)src/(.+)$", filename.replace("\\", "/"))
    if not match:
        return None
    parts = match.group(1).split("/")
    return "src/" + "/".join(parts[:-1]) if len(parts) > 1 else "src"


def main() -> None:
    with open(sys.argv[1], encoding="utf-8") as f:
        data = json.load(f)
    totals: dict[str, list[int]] = defaultdict(lambda: [0, 0, 0, 0])
    for entry in data["data"]:
        for file in entry["files"]:
            folder = folder_of(file["filename"])
            if folder is None:
                continue
            summary = file["summary"]
            row = totals[folder]
            row[0] += summary["regions"]["covered"]
            row[1] += summary["regions"]["count"]
            row[2] += summary["branches"]["covered"]
            row[3] += summary["branches"]["count"]

    def percent(covered: int, count: int) -> str:
        return f"{100.0 * covered / count:5.1f}%" if count else "    -"

    print(f"{'folder':40} {'regions':>17} {'':>6}  {'branches':>17} {'':>6}")
    for folder in sorted(totals):
        rc, rn, bc, bn = totals[folder]
        print(f"{folder:40} {rc:>8}/{rn:<8} {percent(rc, rn)}  {bc:>8}/{bn:<8} {percent(bc, bn)}")
    rc, rn, bc, bn = (sum(row[i] for row in totals.values()) for i in range(4))
    print(f"{'all of src':40} {rc:>8}/{rn:<8} {percent(rc, rn)}  {bc:>8}/{bn:<8} {percent(bc, bn)}")


if __name__ == "__main__":
    main()
