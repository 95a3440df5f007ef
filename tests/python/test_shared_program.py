"""The permanent program one session's queries share.

A session builds what every query starts from (the permanent clauses as
merged, their check and plans, the permanent provenance by identity) at its
first query and keeps it; each query adds its own clauses and facts to a
copy. No query may leave anything of its own in that shared part: the
services asked in one order and in the reverse order, on one session, give
the answers of sessions that ran each service alone.
"""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import owl_functional as of  # noqa: E402
from tests.support import owl_sessions as ows  # noqa: E402

SHARED = (ROOT / ".." / "shared" / "owl" / "ontologies").resolve()
TIMEOUT = 60.0

# Classification queries add a witness and, for a subsumption test, a clash
# clause; realization queries add only negated facts, so they share the
# permanent clause table itself. The small ontology below has no individual
# of its own, the koala one has several.
SMALL = of.parse(
    "Prefix(:=<http://x/>) Prefix(owl:=<http://www.w3.org/2002/07/owl#>) Ontology("
    "Declaration(Class(:A)) Declaration(Class(:B)) Declaration(Class(:C)) Declaration(ObjectProperty(:r)) "
    "Declaration(NamedIndividual(:a)) Declaration(NamedIndividual(:b)) "
    "SubClassOf(:A ObjectSomeValuesFrom(:r :B)) SubClassOf(ObjectSomeValuesFrom(:r :B) :C) "
    "SubClassOf(:C ObjectUnionOf(:A :B)) ClassAssertion(:A :a) ObjectPropertyAssertion(:r :b :a))")

SERVICES = {
    "classes": lambda s: bytes(s.classify_classes()),
    "object properties": lambda s: bytes(s.classify_object_properties()),
    "realization": lambda s: bytes(s.realize()),
}


def ontologies():
    yield "small", SMALL
    yield "koala", of.parse_file(SHARED / "koala.ofn")


@pytest.mark.parametrize("name,onto", list(ontologies()), ids=lambda v: v if isinstance(v, str) else "")
def test_answers_do_not_depend_on_the_queries_before(name, onto):
    alone = {}
    for service, ask in SERVICES.items():
        session = ows.build(onto, 1, TIMEOUT, config=ows.LEARNING)
        alone[service] = ask(session)
    for order in (list(SERVICES), list(reversed(SERVICES))):
        session = ows.build(onto, 1, TIMEOUT, config=ows.LEARNING)
        # Twice in a row as well: the second round runs entirely on the
        # shared part the first one built.
        for _ in range(2):
            for service in order:
                assert SERVICES[service](session) == alone[service], (name, order, service)
