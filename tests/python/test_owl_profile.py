"""The OWL 2 DL profile check over OWL nobody here wrote.

Every premise and conclusion of the shared conformance cases and every
shared ontology is read, written as encoded columns and checked as one
slice and cut into three slices (axioms dealt round-robin, so a declaration
and its use usually land in different slices), as three documents and as
one document whose slices select their roots. All must give the same
issues, and no file may end in an internal error.

The premises the check refuses are exactly those in REFUSED_PREMISES, each
with the rules it breaks and why the refusal is right; a premise refused
for another rule, or a listed premise accepted, fails the test.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tarnwick import _native, exceptions  # noqa: E402
from tests.support import encoded_sessions as es  # noqa: E402
from tests.support import entailment  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl").resolve()
CASES = sorted(p for p in (SHARED / "conformance").iterdir() if p.is_dir())
ONTOLOGIES = sorted((SHARED / "ontologies").glob("*.ofn"))

MISSING = "OWL2DL_MISSING_DECLARATION"
PROFILE = exceptions.OntologyProfileError

# Premise -> (the exception session construction raises, rule IDs, why the
# premise is outside what the reasoner must decide). OWL 2 DL asks every class, property and datatype an axiom uses
# to be declared in the ontology; these files were converted from RDF or
# written by hand without the declarations (their RDF typing triples, where
# there were any, did not survive as declarations).
REFUSED_PREMISES = {
    "WebOnt_description_logic_602_v3": (
        PROFILE, {MISSING}, "classes urn:A to urn:U and properties urn:p, urn:r are never declared"),
    "extra_DateTimeTestCase_testBetween": (
        PROFILE, {MISSING}, "class urn:test:c and data property urn:test:p are never declared"),
    "extra_DateTimeTestCase_testDifferent": (PROFILE, {MISSING}, "data property urn:test:p is never declared"),
    "extra_FixedTestCase_testBetween": (
        PROFILE, {MISSING}, "class urn:test:c and data property urn:test:p are never declared"),
    "extra_HasSelfSupportTestCase_shouldBeConsistent": (
        PROFILE, {MISSING}, "class obo:BFO_0000006 and object property obo:BFO_0000083 are never declared"),
    "rdfbased_sem_eqdis_eqclass_trans": (PROFILE, {MISSING}, "classes c1, c2, c3 are only used, never declared"),
    "rdfbased_sem_eqdis_eqprop_sym": (PROFILE, {MISSING}, "object properties p1, p2 are only used, never declared"),
    "rdfbased_sem_eqdis_eqprop_trans": (
        PROFILE, {MISSING}, "object properties p1, p2, p3 are only used, never declared"),
}

RESERVED = "OWL2DL_RESERVED_VOCABULARY"
UNSUPPORTED = "UNSUPPORTED_DATATYPE"
PUNNING = "OWL2DL_PROPERTY_PUNNING"
# Ontology -> (rule IDs, why). xsd:date is not in the OWL 2 datatype map, so
# it is neither a built-in datatype nor one with a definition; ssn uses the
# vocabulary of sosa, which it imports and which is not followed here.
REFUSED_ONTOLOGIES = {
    "bfo2.ofn": ({MISSING}, "annotation properties dc:license and foaf:mbox are used undeclared"),
    "dul.ofn": ({MISSING, RESERVED, UNSUPPORTED}, "xsd:date is used as a datatype"),
    "org.ofn": ({MISSING, RESERVED, UNSUPPORTED},
                "xsd:date is used; foaf, prov, skos and dcterms terms are used undeclared"),
    "prov-o.ofn": ({PUNNING},
                   "prov:specializationOf and prov:wasRevisionOf are declared object and annotation properties"),
    "sosa.ofn": ({MISSING, RESERVED, UNSUPPORTED}, "xsd:date is used as a datatype"),
    "ssn.ofn": ({MISSING, RESERVED, UNSUPPORTED}, "sosa's terms come from the import; xsd:date is used"),
    "time.ofn": ({MISSING, RESERVED, UNSUPPORTED},
                 "xsd:date, duration, gDay, gMonth, gYear, gYearMonth are used; dcterms and skos terms undeclared"),
    "wine.ofn": ({MISSING},
                 "Grape, PotableLiquid and madeFromFruit (food ontology terms, not imported) are undeclared"),
}


def profile(onto):
    """The whole manifest, then those of the three-slice cuts: three
    documents, and one document three times with each slice selecting its
    roots."""
    program = of.slice_writer(onto)
    run = lambda slices: json.loads(_native._encoded_profile_slices_manifest_v1(  # noqa: E731
        slices=program.program(slices)))
    whole = run(program.whole())
    n = len(program.axioms)
    if n < 3:
        return whole, []
    parts = [list(range(k, n, 3)) for k in range(3)]
    return whole, [run(program.cut(parts)), run(program.selected(parts, es.POSTING_INCLUDE))]


def _check(path):
    try:
        whole, cuts = profile(of.parse_file(path))
    except exceptions.TarnwickError as err:  # an internal error or a panic is a bug
        pytest.fail(f"{path}: {type(err).__name__}: {err}")
    for cut in cuts:
        assert (cut["conforms"], cut["issues"]) == (whole["conforms"], whole["issues"]), path
    return whole


def rules(manifest):
    return {i["rule_id"] for i in manifest["issues"] if i["severity"] == "error"}


def test_conformance_premises_and_conclusions():
    refused = {}
    for case in CASES:
        verdict = _check(case / "premise.ofn")
        if not verdict["conforms"]:
            refused[case.name] = rules(verdict)
        if (case / "conclusion.ofn").exists():
            _check(case / "conclusion.ofn")
    assert refused == {name: r for name, (_, r, _) in REFUSED_PREMISES.items()}
    # Profile violations, not unsupported datatypes: the class follows.
    assert all(cls is PROFILE and UNSUPPORTED not in r for cls, r, _ in REFUSED_PREMISES.values())


def test_ontologies():
    refused = {}
    for path in ONTOLOGIES:
        verdict = _check(path)
        if not verdict["conforms"]:
            refused[path.name] = rules(verdict)
    assert refused == {name: r for name, (r, _) in REFUSED_ONTOLOGIES.items()}


def test_entailment_checks_stay_inside_the_profile():
    """Every check the entailment reduction builds for a conformance case
    (premise, the conclusion's declarations, the negated axiom) is OWL 2 DL
    whenever its premise is: the negations add nothing the profile refuses."""
    outside = set()
    for case in CASES:
        if not (case / "conclusion.ofn").exists():
            continue
        premise, conclusion = of.parse_file(case / "premise.ofn"), of.parse_file(case / "conclusion.ofn")
        for reduction, ontologies in entailment.check_ontologies(premise, conclusion):
            assert ontologies is not None, (case.name, reduction.axiom.name, reduction.reason)
            for onto in ontologies:
                program = of.slice_writer(onto)
                verdict = json.loads(_native._encoded_profile_slices_manifest_v1(
                    slices=program.program(program.whole())))
                if not verdict["conforms"]:
                    outside.add(case.name)
                    assert rules(verdict) == REFUSED_PREMISES[case.name][1], case.name
    assert outside <= set(REFUSED_PREMISES)
