#!/usr/bin/env python3
"""Fails when an include under src/ reaches up the layers of scripts/layers.txt.

Every `#include "..."` of every file under src/ is resolved (beside the file
first, then from src/) and the edge from the file's folder to the included
file's folder is checked against the table: an include may reach its own layer
and the layers below it, and an upward edge passes only when an `allow` line
permits it. Each failure is printed with the file and line; so is an include
that resolves nowhere, a folder the table does not place, and an `allow` line
that no longer permits anything.

Usage: scripts/check_layers.py [--src DIR] [--table FILE]
"""
import argparse
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".inc"}


class TableError(Exception):
    pass


def read_table(path):
    """Returns (layer of each listed folder, allowed upward edges, generated names)."""
    layers, allowed, generated = {}, {}, set()
    rank = 0
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        if word == "layer":
            name, colon, folders = rest.partition(":")
            if not colon or not folders.split():
                raise TableError(f"{path}:{number}: a layer needs a name and folders")
            for folder in folders.split():
                if folder in layers:
                    raise TableError(f"{path}:{number}: folder {folder} is placed twice")
                layers[folder] = (rank, name.strip())
            rank += 1
        elif word == "allow":
            edge, colon, reason = rest.partition(":")
            source, arrow, target = edge.partition("->")
            if not arrow or not colon or not reason.strip():
                raise TableError(f"{path}:{number}: write `allow FROM -> TO: REASON`")
            allowed[(source.strip(), target.strip())] = [reason.strip(), False]
        elif word == "generated" and rest.strip():
            generated.add(rest.strip())
        else:
            raise TableError(f"{path}:{number}: cannot read {line!r}")
    return layers, allowed, generated


def layer_of(folder, layers):
    """The layer of the longest listed folder containing `folder`, or None."""
    parts = folder.split("/")
    for end in range(len(parts), 0, -1):
        found = layers.get("/".join(parts[:end]))
        if found is not None:
            return found
    return None


def matches(pattern, path):
    """Whether an `allow` endpoint (a folder or a file) covers `path`."""
    return path == pattern or path.startswith(pattern + "/")


def check(src, table):
    """Returns the list of failures, one line each."""
    layers, allowed, generated = read_table(table)
    failures = []
    for file in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        relative = file.relative_to(src).as_posix()
        folder = file.parent.relative_to(src).as_posix()
        source_layer = layer_of(folder, layers)
        if source_layer is None:
            failures.append(f"src/{relative}: folder src/{folder} has no layer in {table.name}")
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            if (file.parent / name).is_file():
                target = (file.parent / name).resolve().relative_to(src.resolve()).as_posix()
            elif (src / name).is_file():
                target = name
            elif name in generated:
                continue
            else:
                failures.append(f"src/{relative}:{number}: include \"{name}\" is not under src/")
                continue
            target_folder = target.rpartition("/")[0]
            target_layer = layer_of(target_folder, layers)
            if target_layer is None:
                failures.append(f"src/{relative}:{number}: folder src/{target_folder} has no layer in {table.name}")
                continue
            if target_layer[0] <= source_layer[0]:
                continue
            permits = [key for key in allowed if matches(key[0], relative) and matches(key[1], target)]
            for key in permits:
                allowed[key][1] = True
            if not permits:
                failures.append(f"src/{relative}:{number}: includes \"{name}\": {source_layer[1]} ({folder}) "
                                f"may not reach up to {target_layer[1]} ({target_folder})")
    for (source, target), (_, used) in allowed.items():
        if not used:
            failures.append(f"{table.name}: `allow {source} -> {target}` permits no include any more; remove it")
    return failures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", type=Path, default=HERE.parent / "src")
    parser.add_argument("--table", type=Path, default=HERE / "layers.txt")
    args = parser.parse_args(argv)
    try:
        failures = check(args.src, args.table)
    except TableError as error:
        print(f"check_layers: {error}", file=sys.stderr)
        return 2
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print(f"check_layers: {len(failures)} include(s) break the layers of {args.table}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
