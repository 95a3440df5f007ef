"""Writes the seed corpora of the input-document fuzz targets and the fixture
the native tests use to check that this writer and theirs agree byte for byte.

Run from anywhere: ``python3 tests/support/write_input_seeds.py``.
"""

from __future__ import annotations

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import input_docs as d  # noqa: E402


def overlay_query() -> d.Query:
    program = d.sample_program()
    program.symbols["individual"] = program.symbols["individual"] + [("individual:q", None, 2)]
    return d.Query(overlay=program, predicate_prefix=13, reason="overlay", reference_texts=["a", "b"])


def seeds() -> dict[str, dict[str, bytes]]:
    minimal = d.Program(symbols={}, provenance=[])
    return {
        "input_ontology": {
            "sample": bytes(d.encode_ontology(d.sample_ontology())),
            "minimal": bytes(d.encode_ontology(d.Ontology(program=minimal))),
        },
        "input_config": {
            "default": bytes(d.encode_config()),
            "full": bytes(d.encode_config(d.Config(timeout=1.5, max_memory_bytes=1 << 30, passthrough=9,
                                                   buffer_changes=True, disjunction_learning=True,
                                                   blocking="validated_anywhere", existentials="individual_reuse"))),
        },
        "input_query": {
            "rebuild": bytes(d.encode_query(d.Query(reason="why", reference_texts=["x"]))),
            "overlay": bytes(d.encode_query(overlay_query())),
        },
        "input_delta": {
            "sample": bytes(d.encode_delta(d.Delta(
                additions=[b"\x01" * 32, b"\x02" * 32], removals=[b"\x03" * 32],
                fact_additions=[(3, [("ind", 0)], 0)], fact_removals=[(1, [("ind", 1)], 1)],
                reasons=["added", "removed"]))),
            "compatibility": bytes(d.encode_delta(d.Delta(compatibility=2))),
        },
    }


def main() -> None:
    for target, files in seeds().items():
        folder = ROOT / "fuzz" / "seeds" / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (folder / name).write_bytes(data)
    fixtures = ROOT / "tests" / "fixtures" / "input_docs"
    fixtures.mkdir(parents=True, exist_ok=True)
    (fixtures / "sample_ontology.bin").write_bytes(bytes(d.encode_ontology(d.sample_ontology())))
    (fixtures / "overlay_query.bin").write_bytes(bytes(d.encode_query(overlay_query())))


if __name__ == "__main__":
    main()
