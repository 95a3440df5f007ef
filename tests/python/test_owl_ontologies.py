"""Public ontologies through sessions built from encoded slices.

Every ontology of the shared collection is read, written as encoded slices
and built into a session, whole and dealt into eight slices: both must give
the same program and compiler digests. Its consistency must be the one the
collection states; for a consistent one the class hierarchy must equal
Konclude's on the same file (every subsumption between the classes either
side names, by IRI), and realization must run and give every class assertion
it states.

Sessions run with `owl_sessions.LEARNING`, the configuration of every
comparison with another reasoner (bench/owl uses it too): a clash goes back
to the latest branch it rests on, as Konclude's search does. The default
configuration backtracks branch by branch, which on these ontologies tries
every combination of hundreds of unrelated branches (pizza's classification
does not end in minutes); the test still asks it for the same consistency
verdict wherever that is quick, and the conformance test checks both
configurations case by case.

The tables below say where the system refuses, each with the exact
exception class and why the refusal is right.
"""

from __future__ import annotations

import json
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tarnwick import _native, exceptions  # noqa: E402
from tests.support import input_docs as d  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support import owl_sessions as ows  # noqa: E402
from tests.support.result_docs import decode_realization  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl").resolve()
ONTOLOGIES = sorted(p.name for p in (SHARED / "ontologies").glob("*.ofn"))
TIMEOUT = 60.0
CONFIG = ows.LEARNING


def stated_consistency() -> dict:
    stated = {}
    for line in (SHARED / "README.md").read_text().splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) == 5 and cells[0].endswith(".ofn"):
            stated[cells[0]] = cells[4] == "yes"
    return stated


# Ontology -> why the profile check refuses it. The session is then built
# with the check off, which the rest of the test covers.
OUTSIDE_DL = {
    "bfo2.ofn": "annotation properties dc:license and foaf:mbox are used undeclared",
    "dul.ofn": "xsd:date, not in the OWL 2 datatype map, is used as a datatype",
    "org.ofn": "xsd:date is used; foaf, prov, skos and dcterms terms are used undeclared",
    "prov-o.ofn": "prov:specializationOf and prov:wasRevisionOf are both object and annotation properties",
    "sosa.ofn": "xsd:date is used as a datatype",
    "ssn.ofn": "sosa's terms come from the import, which is not followed; xsd:date is used",
    "time.ofn": "xsd:date, duration, gDay, gMonth, gYear, gYearMonth are used; dcterms and skos terms undeclared",
    "wine.ofn": "Grape, PotableLiquid and madeFromFruit, terms of the food ontology it does not import, are undeclared",
}

# Ontology -> (service, exception class, why refusing is right).
REFUSED_SERVICE = {
    "time.ofn": ("classify", exceptions.UnsupportedDatatypeError,
                 "its axioms restrict properties to xsd:gMonth and other date types outside the datatype map, "
                 "whose semantics the reasoner cannot evaluate; the configuration's 'ignore_with_warning' only "
                 "turns the profile check's error into a warning "
                 "(test_time_dates_stay_unevaluated_whichever_datatype_policy_is_configured)"),
}

# Ontology -> why the suite tests only its build and a bounded check
# (measured on 2 cores); bench/owl runs it whole.
SLOW = {
    "wine.ofn": "with backjumping its consistency check ends in about 1 s, but without it not within 200 s; "
                "its classification takes 20 to 30 s (Konclude classifies it in 0.2 s), and its realization "
                "about 8 minutes (bench/owl times it): its types and property targets take about 25 s, and "
                "3,104 of the 12,720 pairs of its 161 individuals are entailed to be different (43 wineries "
                "stated different, wines whose makers, colours or regions differ, regions whose wines would "
                "take each other's classes); an in-process proof from the realized facts settles about 1,400 "
                "of them, and the rest, with the pairs that can be one element, take about 3,000 merge "
                "queries of a tenth of a second each, every one of which opens again the eight ground "
                "disjunctions each individual gets (nominal splits, 'C or an r-successor') and a split on "
                "every class some axiom reads",
}

# The deadline of a slow ontology's classification: past it the test accepts
# a timeout, before it the hierarchy must be Konclude's.
SLOW_CLASSIFICATION_SECONDS = 150.0

# Ontology -> why only its consistency is tested: the services after it are
# too slow for the suite (bench/owl runs them).
CONSISTENCY_ONLY: dict = {}


def stated_types(onto):
    """(individual, class) of every class assertion between named entities."""
    return [(a.args[1].iri, a.args[0].iri) for a in onto.axioms
            if a.name == "ClassAssertion" and isinstance(a.args[0], of.Entity) and isinstance(a.args[1], of.Entity)]


def build(name: str, onto, parts: int, config=CONFIG):
    return ows.build(onto, parts, TIMEOUT, validate_profile=name not in OUTSIDE_DL, config=config)


@pytest.mark.parametrize("name", [n for n in ONTOLOGIES if n not in SLOW])
def test_ontology(name):
    path = SHARED / "ontologies" / name
    onto = of.parse_file(path)
    if name in OUTSIDE_DL:
        with pytest.raises(exceptions.OntologyProfileError):
            ows.build(onto, 1, TIMEOUT)
    whole = build(name, onto, 1)
    cut = build(name, onto, 8)
    assert ows.digests_of(cut) == ows.digests_of(whole)

    consistent = ows.consistent(whole)
    assert consistent == stated_consistency()[name]
    assert ows.consistent(cut) == consistent
    assert ows.consistent(build(name, onto, 1, config=None)) == consistent
    if not consistent or name in CONSISTENCY_ONLY:
        return

    refused = REFUSED_SERVICE.get(name)
    if refused is not None and refused[0] == "classify":
        with pytest.raises(refused[1]):
            whole.classify_classes()
        return
    ours = ows.hierarchy_of(whole)
    peer = ows.peer_classification(path)
    assert peer.consistent
    assert ows.hierarchy_differences(ours, peer) == ([], [])

    if refused is not None and refused[0] == "realize":
        with pytest.raises(refused[1]):
            whole.realize()
        return
    types = ows.realization_of(whole)
    for individual, cls in stated_types(onto):
        assert cls in types[individual], (individual, cls)
    # Every individual is an owl:Thing, and what it is an instance of
    # follows the hierarchy.
    for individual, classes in types.items():
        assert of.THING in classes, individual
        for c in classes:
            assert ours.above[c] <= classes, (individual, c)



@pytest.mark.parametrize("name", sorted(SLOW))
def test_slow_ontology_builds_alike_and_its_check_is_right_or_stops_in_time(name):
    """What the suite can afford of an ontology the reasoner is too slow for:
    the same session whole and in eight slices, and a consistency check that
    either gives the stated answer or stops at its deadline, never a wrong
    answer or a hang."""
    onto = of.parse_file(SHARED / "ontologies" / name)
    whole = ows.build(onto, 1, 5.0, validate_profile=name not in OUTSIDE_DL, config=CONFIG)
    cut = ows.build(onto, 8, 5.0, validate_profile=name not in OUTSIDE_DL, config=CONFIG)
    assert ows.digests_of(cut) == ows.digests_of(whole)
    started = time.monotonic()
    try:
        assert ows.consistent(whole) == stated_consistency()[name]
    except exceptions.ReasonerTimeoutError:
        pass
    assert time.monotonic() - started < 30


@pytest.mark.parametrize("name", sorted(SLOW))
def test_slow_ontology_hierarchy_is_the_peers_or_stops_in_time(name):
    """A slow ontology's classification, under a deadline: a hierarchy it
    gives must be Konclude's; stopping at the deadline is allowed, a wrong
    hierarchy or a hang is not."""
    path = SHARED / "ontologies" / name
    session = ows.build(of.parse_file(path), 1, SLOW_CLASSIFICATION_SECONDS,
                        validate_profile=name not in OUTSIDE_DL, config=CONFIG)
    try:
        ours = ows.hierarchy_of(session)
    except exceptions.ReasonerTimeoutError:
        return
    peer = ows.peer_classification(path)
    assert peer.consistent
    assert ows.hierarchy_differences(ours, peer) == ([], [])


def test_koala_realization_gives_what_the_ontology_states():
    # Its classes give data values (DataHasValue on isHardWorking) but none
    # of its individuals is in them: each is exactly its stated class, and
    # only the top data property relates it to the ontology's literals.
    onto = of.parse_file(SHARED / "ontologies" / "koala.ofn")
    session = build("koala.ofn", onto, 1)
    document = session.realize()
    stated = stated_types(onto)
    assert len(stated) == 6
    assert ows.realization_of(session, document=document) == {i: {c, of.THING} for i, c in stated}
    names = ows.names_of(session)
    literals = sorted(names["source_literal"])
    groups, _, _, datas, _ = decode_realization(document)
    assert sorted(names["individual"][m] for g in groups for m in g) == sorted(i for i, _ in stated)
    assert len(literals) == 2
    assert sorted((names["data_property"][p], group, values) for group, p, values in datas) == \
        [(of.OWL + "topDataProperty", g, literals) for g in range(len(groups))]


def test_time_dates_stay_unevaluated_whichever_datatype_policy_is_configured():
    """What a user would try with time.ofn: the configuration's unsupported
    datatype policy "ignore_with_warning". It turns the profile check's
    errors about xsd:gMonth and the other date types into warnings (the file
    still fails the check for its undeclared terms), and the session answers
    consistency, but classification and realization still meet the
    restrictions to those types (DataAllValuesFrom(time:month xsd:gMonth) on
    DateTimeDescription) and refuse them, under either policy: an opaque type
    is carried, never evaluated, and guessing its value space could give a
    wrong hierarchy."""
    onto = of.parse_file(SHARED / "ontologies" / "time.ofn")
    program = of.slice_writer(onto)
    dates = {"date", "duration", "gDay", "gMonth", "gYear", "gYearMonth"}
    for policy, rule, severity in (("error", "UNSUPPORTED_DATATYPE", "error"),
                                   ("ignore_with_warning", "UNSUPPORTED_DATATYPE_OPAQUE", "warning")):
        manifest = json.loads(_native._encoded_profile_slices_manifest_v1(
            slices=program.program(program.whole()), unsupported_datatypes=policy))
        assert not manifest["conforms"]
        datatype_issues = {(i["rule_id"], i["severity"]) for i in manifest["issues"] if "DATATYPE" in i["rule_id"]}
        assert datatype_issues == {(rule, severity)}, policy
        if severity == "warning":
            opaque = {i["message"].rsplit("#", 1)[1] for i in manifest["issues"] if i["rule_id"] == rule
                      and i["message"].startswith("unsupported datatype is treated as opaque: " + of.XSD)}
            assert opaque == dates

        config = d.Config(disjunction_learning=True, unsupported_datatypes=policy)
        with pytest.raises(exceptions.OntologyProfileError):
            ows.build(onto, 1, TIMEOUT, config=config)
        session = ows.build(onto, 1, TIMEOUT, validate_profile=False, config=config)
        assert ows.consistent(session)
        for service in (session.classify_classes, session.realize):
            with pytest.raises(exceptions.UnsupportedDatatypeError) as refused:
                service()
            assert refused.value.context == {"datatype_iri": of.XSD + "gMonth"}, (policy, service)
