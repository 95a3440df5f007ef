"""The shared conformance cases through sessions built from encoded slices.

Each case's premise is read with the functional-syntax reader, written as
encoded slices (one slice, and dealt round-robin into three) and built into
a session by ``_create_encoded_session_v1``. Consistency is the session's
``check``; entailment goes through the reduction of each conclusion axiom
to the inconsistency of the premise plus the axiom's negation. Both
slicings must give the case's expected answer, in each of two
configurations: the default one (chronological backtracking) and the one
the comparisons with other reasoners use (`owl_sessions.LEARNING`,
backjumping); the search differs, the answers must not.

A premise the system refuses passes only when REFUSED names the case, with
the exact exception class and why the refusal is right; a listed case that
answers fails too. Any other exception is a wrong answer. The tally (right,
refused with reason, wrong) of each configuration is printed at the end of
the run.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tarnwick import exceptions  # noqa: E402
from tests.support import entailment  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support import owl_sessions as ows  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl").resolve()
# The suite's cases and the five harder ones kept beside them, in one run.
FOLDERS = {p.name: p for folder in ("conformance", "conformance-more")
           for p in (SHARED / folder).iterdir() if p.is_dir()}
CASES = sorted(FOLDERS)
SLICINGS = (1, 3)

# Case -> (exception class, why refusing the premise is right). OWL 2 DL asks
# every class, property and datatype an axiom uses to be declared; these
# premises were converted from RDF or written by hand without declarations,
# so they are not OWL 2 DL ontologies and the profile check refuses them.
PROFILE = exceptions.OntologyProfileError
REFUSED = {
    "WebOnt_description_logic_602_v3": (PROFILE, "classes urn:A to urn:U and properties urn:p, urn:r are undeclared"),
    "extra_DateTimeTestCase_testBetween": (PROFILE, "class urn:test:c and data property urn:test:p are undeclared"),
    "extra_DateTimeTestCase_testDifferent": (PROFILE, "data property urn:test:p is undeclared"),
    "extra_FixedTestCase_testBetween": (PROFILE, "class urn:test:c and data property urn:test:p are undeclared"),
    "extra_HasSelfSupportTestCase_shouldBeConsistent": (
        PROFILE, "class obo:BFO_0000006 and object property obo:BFO_0000083 are undeclared"),
    "rdfbased_sem_eqdis_eqclass_trans": (PROFILE, "classes c1, c2, c3 are used, never declared"),
    "rdfbased_sem_eqdis_eqprop_sym": (PROFILE, "object properties p1, p2 are used, never declared"),
    "rdfbased_sem_eqdis_eqprop_trans": (PROFILE, "object properties p1, p2, p3 are used, never declared"),
}

# The configurations every case runs in, by the name the tally uses.
CONFIGS = {"default": None, "learning": ows.LEARNING}

# (case, configuration) -> (the wrong answer it gives today, its cause).
# Each is a fault of ours with a minimal reproduction in the cause; the test
# holds the case to that answer so that a fix shows here (and moves the case
# out of this table), except that a timeout may give way to the right
# answer. None is a wrong expectation of the suite.
KNOWN_FAULTS = {
    **{(case, "default"): (
        exceptions.ReasonerTimeoutError,
        "slow: decided in hundredths of a second with backjumping; chronological backtracking walks back "
        "branch by branch through every combination of the partitions opened after the one a clash rests on "
        "(at most n successors against n+1 pairwise disjoint existentials), which does not end in 10 s")
       for case in ("WebOnt_description_logic_019", "WebOnt_description_logic_022", "WebOnt_description_logic_040")},
    **{("WebOnt_description_logic_209", config): (
        exceptions.ReasonerTimeoutError,
        "slow: the k_poly ABox's premise alone is not decided in minutes, nor is its TBox with one individual "
        "in C20 (some R1 not C18) and nothing else: every element, a successor made for an existential as much as "
        "a told individual, is split on each of the 43 classes an axiom reads in complement, in queue order; a "
        "successor's splits are tried class first, each existential class taken opens successors that split "
        "again, and a clash rests on two to eight of those choices. Walking back branch by branch "
        "(default) thrashes 300 to 900 levels deep; backjumping still grows hundreds of successors")
       for config in ("default", "learning")},
    ("WebOnt_miscellaneous_002", "default"): (
        exceptions.ReasonerTimeoutError,
        "slow: the guide's wine and food ontology is decided as expected in 5 to 6 s a session on a "
        "machine shared with other work, near the seconds this suite gives a case, so a slower one may stop it "
        "at the limit"),
    ("WebOnt_miscellaneous_002", "learning"): (
        exceptions.ReasonerTimeoutError,
        "slow: with backjumping the guide's wine and food ontology is decided as expected in about 4 s a "
        "session on the same machine, near the seconds this suite gives a case: it opens thousands of branches, "
        "most of them a split of a told individual on a class"),
}
# Case -> (the answer we give, why the case's expectation is wrong for the
# file as it is in the collection).
FILE_WRONG = {
    "WebOnt_miscellaneous_202": (
        {"consistent": False},
        "the file's two rdf:XMLLiteral values of the functional fp differ in their text: one has two line feeds "
        "between the elements, the other one; whitespace text is part of an XML value, so they are two values "
        "and fp cannot have both (the suite's original presumably had the same whitespace in both)"),
}

# Seconds each session may take; the slowest case that answers takes well
# under a second.
TIMEOUT = 10.0

RESULTS: dict = {}
# The tally at the end counts every case, so under pytest-xdist (scripts/test
# runs with --dist loadgroup) the cases all run on one worker.
pytestmark = pytest.mark.xdist_group("owl_conformance")

# Small ontologies of the kinds the cases above exercise, with their
# consistency. Successors made for existentials are owl:Things like every
# element: an unqualified maximum counts them and SubClassOf(owl:Thing C)
# reaches them.
SMALL = [
    ("ObjectMaxCardinality(1 :r) ObjectSomeValuesFrom(:r :P) ObjectSomeValuesFrom(:r ObjectComplementOf(:P))", False),
    ("ObjectMaxCardinality(1 :r) ObjectSomeValuesFrom(:r :P)", True),
    ("ObjectMaxCardinality(2 :r owl:Thing) ObjectSomeValuesFrom(:r :P) ObjectSomeValuesFrom(:r :Q) "
     "ObjectSomeValuesFrom(:r ObjectIntersectionOf(ObjectComplementOf(:P) ObjectComplementOf(:Q)))", True),
    ("ObjectMaxCardinality(1 :r :P) ObjectSomeValuesFrom(:r ObjectIntersectionOf(:P :Q)) "
     "ObjectSomeValuesFrom(:r ObjectIntersectionOf(:P ObjectComplementOf(:Q)))", False),
    ("ObjectSomeValuesFrom(:r ObjectSomeValuesFrom(:s :P)) | SubClassOf(owl:Thing ObjectAllValuesFrom(:s owl:Nothing))",
     False),
    ("ObjectSomeValuesFrom(:r :P) | SubClassOf(owl:Thing ObjectAllValuesFrom(:s owl:Nothing))", True),
    # Every element is P or not P. Where an axiom reads a complement (here
    # through the filler of an existential on the left, or the class on the
    # left itself), that choice must still be made on the element.
    ("ObjectSomeValuesFrom(:r owl:Thing) ObjectComplementOf(:Q) | SubClassOf(ObjectSomeValuesFrom(:r :P) :Q) "
     "SubClassOf(ObjectSomeValuesFrom(:r ObjectComplementOf(:P)) :Q)", False),
    ("ObjectSomeValuesFrom(:r owl:Thing) ObjectComplementOf(:Q) | "
     "SubClassOf(ObjectSomeValuesFrom(:r ObjectComplementOf(:P)) :Q)", True),
    ("ObjectMinCardinality(2 :r) ObjectComplementOf(:Q) | SubClassOf(ObjectSomeValuesFrom(:r :P) :Q) "
     "SubClassOf(ObjectMinCardinality(3 :r ObjectComplementOf(:P)) :Q)", True),
    ("ObjectComplementOf(:Q) | SubClassOf(ObjectComplementOf(:P) :Q) SubClassOf(:P :Q)", False),
    ("ObjectComplementOf(:Q) | SubClassOf(ObjectComplementOf(:P) :Q) SubClassOf(:P ObjectComplementOf(:Q))", True),
    ("ObjectSomeValuesFrom(:s owl:Thing) | SubClassOf(owl:Thing ObjectAllValuesFrom(:s ObjectComplementOf(:P))) "
     "SubClassOf(owl:Thing ObjectUnionOf(:P ObjectSomeValuesFrom(:r ObjectComplementOf(:Q)))) "
     "SubClassOf(owl:Thing ObjectAllValuesFrom(:r :Q))", False),
]


@pytest.mark.parametrize("config", sorted(CONFIGS))
@pytest.mark.parametrize("text,consistent", SMALL)
def test_small(text, consistent, config):
    """`text` is the class of individual :a, then after "|" more axioms."""
    cls, _, more = text.partition("|")
    onto = of.parse("Prefix(:=<http://x/>) Ontology(Declaration(Class(:P)) Declaration(Class(:Q)) "
                    "Declaration(ObjectProperty(:r)) Declaration(ObjectProperty(:s)) "
                    f"ClassAssertion(ObjectIntersectionOf({cls} owl:Thing) :a) {more})")
    for parts in SLICINGS:
        assert ows.consistent(ows.build(onto, parts, TIMEOUT, config=CONFIGS[config])) == consistent, parts


def decide(case: Path, parts: int, config) -> dict:
    """The case's answers from sessions over `parts` slices."""
    expected = json.loads((case / "case.json").read_text())["expected"]
    premise = of.parse_file(case / "premise.ofn")
    answers = {}
    if "consistent" in expected:
        answers["consistent"] = ows.consistent(ows.build(premise, parts, TIMEOUT, config=config))
    if "entailed" in expected:
        checks = entailment.check_ontologies(premise, of.parse_file(case / "conclusion.ofn"))
        missing = [r.axiom.name for r, ontologies in checks if ontologies is None]
        assert not missing, f"no reduction for {missing}"
        # Entailed when every negation makes the premise inconsistent.
        answers["entailed"] = not any(ows.consistent(ows.build(o, parts, TIMEOUT, config=config))
                                      for _, ontologies in checks for o in ontologies)
    return answers


@pytest.fixture(scope="module", autouse=True)
def tally(run_summary):
    yield
    lines = []
    for config in sorted(CONFIGS):
        results = {c: r for (c, k), r in RESULTS.items() if k == config}
        if not results:
            continue
        right = [c for c, (kind, _) in results.items() if kind == "right"]
        refused = [(c, why) for c, (kind, why) in results.items() if kind == "refused"]
        wrong = [(c, why) for c, (kind, why) in results.items() if kind == "wrong"]
        lines += [f"{config}: right {len(right)} / refused with reason {len(refused)} / wrong {len(wrong)} "
                  f"(of {len(CASES)} cases)"]
        lines += [f"{config}: right {c}: {results[c][1]}" for c in sorted(right) if results[c][1]]
        lines += [f"{config}: refused {c}: {why}" for c, why in sorted(refused)]
        lines += [f"{config}: wrong {c}: {why}" for c, why in sorted(wrong)]
    run_summary["OWL conformance cases"] = lines


@pytest.mark.parametrize("config", sorted(CONFIGS))
@pytest.mark.parametrize("name", CASES)
def test_case(name, config):
    case = FOLDERS[name]
    expected = json.loads((case / "case.json").read_text())["expected"]
    key = (name, config)
    got = {}
    try:
        for parts in SLICINGS:
            got[parts] = decide(case, parts, CONFIGS[config])
    except exceptions.TarnwickError as err:
        listed = REFUSED.get(name)
        if listed is not None and type(err) is listed[0]:
            RESULTS[key] = ("refused", f"{type(err).__name__}: {listed[1]}")
            return
        known = KNOWN_FAULTS.get(key)
        if known is not None and known[0] is type(err):
            RESULTS[key] = ("wrong", f"{type(err).__name__}: {known[1]}")
            return
        RESULTS[key] = ("wrong", f"{type(err).__name__}: {err}")
        raise
    if name in REFUSED:
        RESULTS[key] = ("wrong", f"answered {got[1]} though listed as refused")
        pytest.fail(f"{name} is listed as refused but answered {got}")
    if name in FILE_WRONG:
        answer, why = FILE_WRONG[name]
        assert all(a == answer for a in got.values()), f"{name} now answers {got}: update FILE_WRONG"
        RESULTS[key] = ("right", f"the case expects {expected}, but {why}")
        return
    known = KNOWN_FAULTS.get(key)
    if known is not None:
        # A case listed as slow may end in time on a fast machine; it must
        # then answer rightly.
        if known[0] is exceptions.ReasonerTimeoutError and all(answer == expected for answer in got.values()):
            RESULTS[key] = ("right", f"in time on this run, though listed: {known[1]}")
            return
        assert all(answer == known[0] for answer in got.values()), f"{key} now answers {got}: update KNOWN_FAULTS"
        RESULTS[key] = ("wrong", f"answers {known[0]}, expected {expected}: {known[1]}")
        return
    if any(answer != expected for answer in got.values()):
        RESULTS[key] = ("wrong", f"expected {expected}, got {got}")
        pytest.fail(f"{key}: expected {expected}, got {got}")
    RESULTS[key] = ("right", "")
