"""The OWL benchmark reports what it measured: a run of ours past the
timeout counts at the timeout, a worker's hierarchy and types are the
session's, and a disagreement with the peer is reported rather than
passed over."""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "bench" / "owl"))

import owl as bench  # noqa: E402
from tests.support import konclude  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support import owl_sessions as ows  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl").resolve()
X = "http://x/"


def test_a_run_past_the_timeout_counts_at_the_timeout():
    classify, realization = bench.run_ours(SHARED / "ontologies" / "wine.ofn", 0.01, False, True)
    assert classify.outcome == "timeout" and classify.seconds == 0.01
    assert realization is None


def test_the_worker_answers_with_the_sessions_hierarchy_and_types():
    path = SHARED / "ontologies" / "koala.ofn"
    classify, realization = bench.run_ours(path, 600.0, False, True)
    assert classify.outcome == "answered" and classify.consistent and 0 < classify.seconds < 600
    session = ows.build(of.parse_file(path), config=bench.CONFIG, validate_profile=False)
    want = ows.hierarchy_of(session)
    assert classify.above == {c: {s for s in sups if s is not None} for c, sups in want.above.items()}
    assert realization is not None and realization.outcome == "answered"
    assert realization.types == {i: {c for c in cs if c is not None}
                                 for i, cs in ows.realization_of(session).items()}
    agree, detail = bench.compare_hierarchies(classify, konclude.classify(path))
    assert agree == "yes" and not detail


@pytest.mark.parametrize("ours,peer,agree,shown", [
    ({X + "a": {X + "A"}}, {X + "a": {X + "A", bench.of.THING}}, "yes", 0),
    # An individual one side does not list is an instance of owl:Thing alone there.
    ({X + "a": {X + "A"}, X + "b": set()}, {X + "a": {X + "A"}}, "yes", 0),
    ({X + "a": {X + "A"}}, {X + "a": {X + "A", X + "B"}}, "NO (1 of 1 individuals differ)", 1),
    ({X + "a": {X + "A", X + "B"}, X + "b": {X + "B"}}, {X + "a": {X + "A"}, X + "b": set()},
     "NO (2 of 2 individuals differ)", 2),
    # Anonymous individuals have no name to compare by.
    ({"_:7": {X + "A"}}, {}, "yes", 0),
])
def test_types_are_compared_per_named_individual(ours, peer, agree, shown):
    got, detail = bench.compare_types(ours, peer)
    assert got == agree and len(detail) == shown


def test_a_hierarchy_disagreement_names_the_pairs():
    ours = bench.Run("answered", 1.0, consistent=True,
                     above={X + "A": {X + "A", X + "B", of.THING}, X + "B": {X + "B", of.THING}})
    peer = konclude.Classification(consistent=True, classes={X + "A", X + "B"})
    agree, detail = bench.compare_hierarchies(ours, peer)
    assert agree.startswith("NO (1 subsumptions only ours, 0 only konclude's)")
    assert detail == [f"    only ours: {X}A <= {X}B"]
    inconsistent = konclude.Classification(consistent=False)
    assert bench.compare_hierarchies(ours, inconsistent)[0].startswith("NO (consistency differs")


def test_a_subset_is_chosen_by_name_and_the_default_is_every_ontology():
    every = bench.ontology_paths([])
    assert {p.parent.name for p in every} == set(bench.FOLDERS)
    assert len(every) == sum(len(list((SHARED / f).glob("*.ofn"))) for f in bench.FOLDERS)
    assert [p.name for p in bench.ontology_paths(["wine", "so.ofn"])] == ["wine.ofn", "so.ofn"]
    with pytest.raises(SystemExit, match="no ontology 'nowhere'"):
        bench.ontology_paths(["nowhere"])
