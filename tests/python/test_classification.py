"""Classification and realization of sessions, compared with an independent
brute force: the oracle decides every subsumption and every candidate fact of
small random programs by trying all models, and the hierarchy and the
realization must be exactly what those answers give."""

from __future__ import annotations

import hashlib
import random
import struct
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import _session_docs as sd  # noqa: E402
from tests.support import input_docs as d  # noqa: E402
from tests.support import oracle  # noqa: E402
from tests.support.result_docs import decode_hierarchy, decode_realization, payload  # noqa: E402,F401
from tarnwick import _native, exceptions  # noqa: E402

THING = "class:http://www.w3.org/2002/07/owl#Thing"
NOTHING = "class:http://www.w3.org/2002/07/owl#Nothing"


# ---- brute force ------------------------------------------------------------------------

def reduced_hierarchy(elements, leq, top, bottom):
    """Quotient of the preorder `leq` with its transitively reduced order,
    numbered as the service numbers it."""
    nodes = sorted({tuple(sorted(f for f in elements if leq(e, f) and leq(f, e))) for e in elements})
    rep = [n[0] for n in nodes]
    edges = []
    for c in range(len(nodes)):
        for p in range(len(nodes)):
            if c == p or not leq(rep[c], rep[p]):
                continue
            if not any(m not in (c, p) and leq(rep[c], rep[m]) and leq(rep[m], rep[p]) for m in range(len(nodes))):
                edges.append((c, p))
    index = {e: i for i, n in enumerate(nodes) for e in n}
    return [list(n) for n in nodes], sorted(edges), index[top], index[bottom]


def extended(p: oracle.OProgram, facts) -> oracle.OProgram:
    """The program with two fresh individuals (indices n and n+1) and facts."""
    return oracle.OProgram(p.individuals + 2, p.concepts, p.roles, list(p.clauses), list(p.facts) + list(facts),
                           list(p.disjunctions), list(p.at_least), list(p.at_most))


def session_of(p: oracle.OProgram, config=None, handle=None):
    program = oracle.to_program(p)
    k = p.roles
    program.symbols["class_expression"] = program.symbols["class_expression"] + [THING, NOTHING]
    program.symbols["object_role"] = (program.symbols["object_role"]
                                      # The inverse roles carry no clauses in these programs, so they
                                      # stay out of the public domain.
                                      + [f"role:inverse-r{r}" for r in range(k)]
                                      + ["object_property:top", "object_property:bottom"])
    program.symbols["data_property"] = ["data_property:top", "data_property:bottom"]
    program.symbols.setdefault("source_literal", [])
    program.symbols.setdefault("data_value", [])
    return sd.new_session(program, handle=handle, config=config)


def class_leq(p: oracle.OProgram):
    w = ("ind", p.individuals)
    thing, nothing = p.concepts, p.concepts + 1
    memo = {}

    def leq(a, b):
        if a == b or b == thing or a == nothing:
            return True
        if (a, b) not in memo:
            facts = []
            if a != thing:
                facts.append(("C", a, w))
            if b != nothing:
                facts.append(("nC", b, w))
            memo[(a, b)] = not oracle.satisfiable(extended(p, facts))
        return memo[(a, b)]
    return leq, list(range(p.concepts + 2)), thing, nothing


def role_leq(p: oracle.OProgram):
    k = p.roles
    w, t = ("ind", p.individuals), ("ind", p.individuals + 1)
    top, bottom = 2 * k, 2 * k + 1

    def atom(role, negated):
        base, (s, o) = (role, (w, t)) if role < k else (role - k, (t, w))
        return ("nR" if negated else "R", base, s, o)
    memo = {}

    def leq(a, b):
        if a == b or b == top or a == bottom:
            return True
        if (a, b) not in memo:
            facts = []
            if a != top:
                facts.append(atom(a, False))
            if b != bottom:
                facts.append(atom(b, True))
            memo[(a, b)] = not oracle.satisfiable(extended(p, facts))
        return memo[(a, b)]
    return leq, list(range(k)) + [top, bottom], top, bottom


SEEDS = range(40)


@pytest.mark.parametrize("seed", SEEDS)
def test_hierarchies_and_realization_match_the_brute_force(seed):
    p = oracle.random_program(seed, individuals=3, concepts=3, roles=1, clauses=4, facts=3, disjunctions=1)
    session, _, _ = session_of(p)
    if not oracle.satisfiable(p):
        for call in (session.classify_classes, session.classify_object_properties, session.realize):
            with pytest.raises(exceptions.InconsistentOntologyError, match="undefined for an inconsistent ontology"):
                call()
        return
    leq, elements, top, bottom = class_leq(p)
    classes = decode_hierarchy(session.classify_classes())
    assert classes == reduced_hierarchy(elements, leq, top, bottom)
    rleq, roles, rtop, rbottom = role_leq(p)
    assert decode_hierarchy(session.classify_object_properties()) == reduced_hierarchy(roles, rleq, rtop, rbottom)
    assert decode_hierarchy(session.classify_data_properties()) == ([[0], [1]], [(1, 0)], 0, 1)

    # Realization: same-as groups, direct types and object targets by brute force.
    groups, direct, objects, datas, diffs = decode_realization(session.realize())
    n = p.individuals

    def entailed(facts):
        return not oracle.satisfiable(oracle.OProgram(n, p.concepts, p.roles, p.clauses, p.facts + facts,
                                                      p.disjunctions))
    same = [[j for j in range(n) if i == j or entailed([("NE", ("ind", min(i, j)), ("ind", max(i, j)))])]
            for i in range(n)]
    assert groups == sorted(map(list, {tuple(s) for s in same}))
    nodes = classes[0]
    expected_direct = []
    for gi, g in enumerate(groups):
        r = g[0]
        types = {ni for ni, node in enumerate(nodes)
                 if node[0] == p.concepts or (node[0] != p.concepts + 1 and entailed([("nC", node[0], ("ind", r))]))}
        below = {ni: {c for c, q in classes[1] if q == ni} for ni in types}
        expected_direct.append((gi, sorted(t for t in types if not below[t] & types)))
    assert direct == [row for row in expected_direct if row[1]]
    expected_objects = []
    reps = [g[0] for g in groups]
    for gi, s in enumerate(reps):
        for prop in list(range(p.roles)) + [2 * p.roles]:
            targets = []
            for go, o in enumerate(reps):
                if prop == 2 * p.roles:
                    targets.append(go)
                    continue
                base, (a, b) = (prop, (s, o)) if prop < p.roles else (prop - p.roles, (o, s))
                if entailed([("nR", base, ("ind", a), ("ind", b))]):
                    targets.append(go)
            if targets:
                expected_objects.append((gi, prop, targets))
    assert objects == expected_objects
    assert datas == []
    expected_diffs = [(i, j) for i in range(len(reps)) for j in range(i + 1, len(reps))
                      if entailed([("EQ", ("ind", reps[i]), ("ind", reps[j]))])]
    uses_inequality = any(f[0] == "NE" for f in p.facts) or any(
        a[0] == "NE" for _, head in p.clauses for a in head) or any(a[0] == "NE" for dj in p.disjunctions for a in dj)
    assert diffs == (expected_diffs if uses_inequality else [])


@pytest.mark.parametrize("seed", range(100))
def test_realization_with_existentials_matches_the_brute_force(seed):
    """Programs with existential successors (at-least atoms in heads) whose
    role atoms appear only in clause bodies. Without equalities in heads the
    successors stay anonymous, so realization runs neither same-as nor object
    checks; with them (odd seeds) it does. Either way the groups, direct
    types and object targets must be exactly what brute force entails."""
    p = oracle.random_program(seed, individuals=3, concepts=3, roles=1, clauses=6, facts=4, disjunctions=1,
                              at_least=2)
    keep_equalities = seed % 2 == 1

    def produces(atom):
        return atom[0] == "R" or (atom[0] == "EQ" and not keep_equalities)
    p.facts = [f for f in p.facts if not produces(f)]
    p.disjunctions = [dj for dj in p.disjunctions if not any(produces(a) for a in dj)]
    p.clauses = [(body, head) for body, head in p.clauses
                 if not any(produces(a) for a in head) and not any(a[0] == "nR" for a in body)]
    session, _, _ = session_of(p)
    if not oracle.satisfiable(p):
        with pytest.raises(exceptions.InconsistentOntologyError):
            session.realize()
        return
    classes = decode_hierarchy(session.classify_classes())
    groups, direct, objects, datas, diffs = decode_realization(session.realize())
    assert (groups, direct, objects) == oracle_realization(p, classes)
    assert datas == []


def test_repeated_calls_are_served_from_the_cache():
    p = oracle.random_program(3, individuals=3, concepts=4, roles=1, clauses=5, facts=2, disjunctions=0)
    while not oracle.satisfiable(p):
        p.facts.pop()
    session, _, handle = session_of(p)
    for call in (session.classify_classes, session.classify_object_properties, session.classify_data_properties,
                 session.realize):
        before = handle._debug_poll_count
        first = call()
        first_cost = handle._debug_poll_count - before
        costs = []
        for _ in range(2):
            before = handle._debug_poll_count
            assert call() == first
            costs.append(handle._debug_poll_count - before)
        # A hit costs a fixed handful of polls, the same every time.
        assert costs[0] == costs[1] <= 12
        assert first_cost >= costs[0]


def test_inconsistent_ontology_is_reported_for_every_service():
    p = oracle.OProgram(1, 1, 0, facts=[("C", 0, ("ind", 0)), ("nC", 0, ("ind", 0))])
    session, _, _ = session_of(p)
    for call in (session.classify_classes, session.classify_object_properties, session.classify_data_properties,
                 session.realize):
        with pytest.raises(exceptions.InconsistentOntologyError) as info:
            call()
        assert "inconsistent ontology" in str(info.value)


def test_told_hierarchy_needs_no_query_and_reduces_transitively():
    """A chain A < B < C with the shortcut A < C, told as clauses only."""
    K = d.PredicateKind
    builtins = d.ProvenanceEntry([hashlib.sha256(b"tarnwick:clausification:builtins:v1").digest()], generated=True)
    program = d.Program(
        symbols={"class_expression": ["class:A", "class:B", "class:C", THING, NOTHING],
                 "entity": ["class:A"], "object_role": ["object_property:top", "object_property:bottom"],
                 "data_property": ["data_property:top", "data_property:bottom"]},
        predicates=[d.Predicate(K.CONCEPT, "O", symbol=i) for i in range(3)],
        clauses=[d.Clause(body=[(0, [("var", 0)])], head=[(1, [("var", 0)])]),
                 d.Clause(body=[(0, [("var", 0)])], head=[(2, [("var", 0)])]),
                 d.Clause(body=[(1, [("var", 0)])], head=[(2, [("var", 0)])])],
        provenance=[d.ProvenanceEntry([b"\x01" * 32]), builtins],
        roles=d.RoleModel(object_roles=2, data_properties=2, inverse=[0, 1], top_object=0, bottom_object=1,
                          top_data=0, bottom_data=1, data_inclusions=[]),
    )
    engine, batch = 1, 3  # operation kinds as the event records carry them
    for told_only in (True, False):
        changed = d.clone(program)
        if not told_only:
            changed.symbols["individual"] = ["individual:a"]
            changed.positive_facts = [(0, [("ind", 0)], [0])]
        session, _, _ = sd.new_session(changed)
        session.drain_events()
        nodes, edges, top, bottom = decode_hierarchy(session.classify_classes())
        assert nodes == [[0], [1], [2], [3], [4]] and (top, bottom) == (3, 4)
        assert edges == [(0, 1), (1, 2), (2, 3), (4, 0)]
        operations = {e["operation"] for e in sd.events(session.drain_events())}
        assert engine in operations
        # Told relations alone need no subsumption query; one assertion makes
        # the search run its batches.
        assert (batch in operations) is not told_only


def test_interrupt_from_another_thread_stops_a_long_classification():
    K = d.PredicateKind
    n = 400
    # Each class's complement is read by a clause (not C implies not Z, so Z
    # is below every class), so no model of the classes settles a test and
    # every test is a query of its own: the classification runs long.
    z = n + 2
    program = d.Program(
        symbols={"class_expression": [f"class:C{i}" for i in range(n)] + [THING, NOTHING, "class:Z"],
                 "individual": ["individual:a"],
                 "object_role": ["object_property:top", "object_property:bottom"],
                 "data_property": ["data_property:top", "data_property:bottom"]},
        predicates=[d.Predicate(K.CONCEPT, "O", symbol=i) for i in range(n)]
        + [d.Predicate(K.NEGATED_CONCEPT, "O", symbol=i) for i in range(n)]
        + [d.Predicate(K.CONCEPT, "O", symbol=z), d.Predicate(K.NEGATED_CONCEPT, "O", symbol=z)],
        clauses=[d.Clause(body=sorted([(i, [("var", 0)]), (n + i, [("var", 0)])], key=lambda a: str(a[0])), head=[])
                 for i in range(n)]
        + [d.Clause(body=sorted([(2 * n, [("var", 0)]), (2 * n + 1, [("var", 0)])], key=lambda a: str(a[0])),
                    head=[])]
        + [d.Clause(body=[(n + i, [("var", 0)])], head=[(2 * n + 1, [("var", 0)])]) for i in range(n)],
        positive_facts=[(0, [("ind", 0)], [0])],
        roles=d.RoleModel(object_roles=2, data_properties=2, inverse=[0, 1], top_object=0, bottom_object=1,
                          top_data=0, bottom_data=1),
    )
    session, _, handle = sd.new_session(program)
    outcome = []

    def classify():
        try:
            session.classify_classes()
            outcome.append(None)
        except Exception as error:  # noqa: BLE001 - the test inspects it
            outcome.append(error)
    worker = threading.Thread(target=classify)
    worker.start()
    time.sleep(0.3)
    try:
        # A second call while the first runs fails at once instead of waiting.
        with pytest.raises(exceptions.ConcurrentMutationError):
            session.classify_object_properties()
        # Nor can the session be closed under the running operation.
        with pytest.raises(exceptions.ConcurrentMutationError, match="cannot close a native session"):
            session.close()
        assert not session.closed
    finally:
        handle.interrupt()
        worker.join(60)
    assert not worker.is_alive()
    assert len(outcome) == 1 and isinstance(outcome[0], exceptions.ReasonerInterruptedError)
    # The session stays usable, and nothing of the interrupted run was cached.
    handle.reset()
    assert decode_hierarchy(session.classify_object_properties()) == ([[0], [1]], [(1, 0)], 0, 1)


@pytest.mark.parametrize("with_fact, told_pair", [(False, True), (True, True), (False, False)])
def test_data_property_hierarchy_from_inclusions_with_and_without_queries(with_fact, told_pair):
    """p below q, r unrelated: the told path and the query path agree. An
    inclusion clause whose pair the role model lacks is not a told relation,
    so it must be found by a query rather than lost."""
    K = d.PredicateKind
    builtins = d.ProvenanceEntry([hashlib.sha256(b"tarnwick:clausification:builtins:v1").digest()], generated=True)
    program = d.Program(
        symbols={"class_expression": [THING, NOTHING],
                 "object_role": ["object_property:top", "object_property:bottom"],
                 "data_property": ["data_property:p", "data_property:q", "data_property:r", "data_property:top",
                                   "data_property:bottom"],
                 "individual": ["individual:a"], "source_literal": ["literal:1"], "data_value": ["value:1"]},
        # The data inequality lets negated data facts be checked.
        predicates=[d.Predicate(K.DATA_ROLE, "OD", role=0), d.Predicate(K.INEQUALITY, "DD"),
                    d.Predicate(K.DATA_ROLE, "OD", role=1)],
        # The inclusion as the compiler states it: a clause beside the role model's pair.
        clauses=[d.Clause(body=[(0, [("var", 0), ("var", 1, "data")])], head=[(2, [("var", 0), ("var", 1, "data")])])],
        positive_facts=[(0, [("ind", 0), ("lit", 0, 0)], [0])] if with_fact else [],
        provenance=[d.ProvenanceEntry([b"\x01" * 32]), builtins],
        roles=d.RoleModel(object_roles=2, data_properties=5, inverse=[0, 1], top_object=0, bottom_object=1,
                          top_data=3, bottom_data=4, data_inclusions=[(0, 1)] if told_pair else []),
        datatypes=d.DatatypeModel(
            payload=sd.canonical({"data_ranges": [], "definitions": [], "record": "datatype_semantic_model",
                                  "schema_version": 1}),
            literals=[d.Literal(0, "integer:1", sd.canonical(sd.integer_literal(1)))]),
        expressivity=("datatypes", "abox"),
    )
    session, _, _ = sd.new_session(program)
    session.drain_events()
    nodes, edges, top, bottom = decode_hierarchy(session.classify_data_properties())
    assert nodes == [[0], [1], [2], [3], [4]] and (top, bottom) == (3, 4)
    assert edges == [(0, 1), (1, 3), (2, 3), (4, 0), (4, 2)]
    operations = {e["operation"] for e in sd.events(session.drain_events())}
    assert (3 in operations) is (with_fact or not told_pair)
    if with_fact:
        # The asserted value, its super-property and the top property hold;
        # r and the bottom property relate to nothing.
        groups, direct, objects, datas, diffs = decode_realization(session.realize())
        assert groups == [[0]] and diffs == []
        assert datas == [(0, 0, [0]), (0, 1, [0]), (0, 3, [0])]
        assert objects == [(0, 0, [0])]  # the top object property relates a to itself


BRIDGE_CASES = [
    ("no owl:Thing", ["class:A", NOTHING], "classification built-in symbol is absent"),
    ("owl:Thing twice, one query-local", ["class:A", THING, NOTHING, (THING, None, 2)],
     "classification built-in symbol is duplicated"),
    ("generated owl:Thing", ["class:A", (THING, None, 1), NOTHING],
     "public class classification domain lacks distinct top and bottom IDs"),
    ("a single public class", [(THING, None, 1), NOTHING], "public class classification IDs are not canonical"),
]


@pytest.mark.parametrize("name,classes,message", BRIDGE_CASES, ids=[c[0] for c in BRIDGE_CASES])
def test_class_domains_the_bridge_refuses(name, classes, message):
    program = d.Program(
        symbols={"class_expression": classes, "object_role": ["object_property:top", "object_property:bottom"],
                 "data_property": ["data_property:top", "data_property:bottom"]},
        roles=d.RoleModel(object_roles=2, data_properties=2, inverse=[0, 1], top_object=0, bottom_object=1,
                          top_data=0, bottom_data=1),
    )
    session, _, _ = sd.new_session(program)
    with pytest.raises(exceptions.BackendMismatchError) as info:
        session.classify_classes()
    assert str(info.value).startswith(message)
    # The property hierarchies do not depend on the class domain.
    assert decode_hierarchy(session.classify_object_properties()) == ([[0], [1]], [(1, 0)], 0, 1)


# ---- data-property classification against pairwise check queries ---------------------

BUILTIN_DIGEST = hashlib.sha256(b"tarnwick:clausification:builtins:v1").digest()
DATA_LITERALS = [sd.integer_literal(1), sd.integer_literal(2),
                 {"comparison": ["plain-string-comparison-v1", "x", None], "compatibility": "owl2",
                  "data_identity": ["plain-string-v1", "x", None], "datatype_iri": sd.XSD + "string",
                  "language": None, "lexical_form": "x", "record": "literal_semantic", "schema_version": 1}]


def _term_text(t) -> str:
    if t[0] == "var":
        sort = "data" if len(t) > 2 and t[2] == "data" else "object"
        return f'{{"index":{t[1]},"schema_version":1,"sort":"{sort}","type":"Variable"}}'
    if t[0] == "lit":
        return f'{{"data_identity_id":{t[2]},"schema_version":1,"source_literal_id":{t[1]},"type":"DataConstant"}}'
    return f'{{"individual_id":{t[1]},"schema_version":1,"type":"IndividualTerm"}}'


def _atom_key(atom) -> bytes:
    """The atom's canonical JSON text, the order clause atoms are kept in."""
    pred, args = atom
    return ('{"arguments":[' + ",".join(_term_text(t) for t in args)
            + f'],"predicate_id":{pred},"schema_version":1,"type":"Atom"}}').encode()


class DataProgram:
    """A random clause program over data properties p0..p(n-1), the built-in
    top (n) and bottom (n + 1), one property the compiler generated (n + 2),
    two classes, two individuals and three literals.

    Predicates: class c is 2c, its negation 2c + 1; data property r is
    4 + 2r, its negation 4 + 2r + 1; the data inequality comes last."""

    CLASSES = 2

    def __init__(self, seed: int):
        rng = random.Random(seed)
        self.n = n = rng.randint(2, 5)
        self.top, self.bottom = n, n + 1
        K = d.PredicateKind
        predicates = []
        for c in range(self.CLASSES):
            predicates += [d.Predicate(K.CONCEPT, "O", symbol=c), d.Predicate(K.NEGATED_CONCEPT, "O", symbol=c)]
        # Property n + 2 is generated by the compiler: no element of the
        # hierarchy, though inclusions may pass through it.
        self.hidden = n + 2
        for r in range(n + 3):
            predicates += [d.Predicate(K.DATA_ROLE, "OD", role=r), d.Predicate(K.NEGATED_DATA_ROLE, "OD", role=r)]
        predicates.append(d.Predicate(K.INEQUALITY, "DD"))
        x, y = ("var", 0), ("var", 1, "data")
        # A quarter of the programs state inclusions only and carry the
        # built-in provenance, so that they are classified from the told
        # pairs alone; the others need subsumption queries.
        told_only = rng.random() < 0.25
        builtin = told_only or rng.random() < 0.5
        clauses, inclusions = set(), set()

        def clause(body, head):
            clauses.add((tuple(sorted(body, key=_atom_key)), tuple(sorted(head, key=_atom_key))))
        shapes = ["sub", "equivalent", "to_bottom", "via_hidden", "domain", "class", "unsatisfiable", "conditional",
                  "disjoint", "negated_head", "disjoint_classes", "has_value"]
        weights = [6, 2, 0.5, 1] + ([0] * 8 if told_only else [2, 1, 1, 1, 1, 1, 1, 1])
        for _ in range(rng.randint(1, 8)):
            p, q = rng.sample(range(n), 2)
            c = rng.randrange(self.CLASSES)
            shape = rng.choices(shapes, weights=weights)[0]
            if shape == "to_bottom" and not builtin:
                shape = "sub"
            if shape in ("sub", "equivalent", "to_bottom", "via_hidden"):
                pairs = {"sub": [(p, q)], "equivalent": [(p, q), (q, p)], "to_bottom": [(p, self.bottom)],
                         "via_hidden": [(p, self.hidden), (self.hidden, q)]}[shape]
                for a, b in pairs:
                    # As the compiler states an inclusion: the clause and the role model's pair.
                    inclusions.add((a, b))
                    clause([(self.role(a), (x, y))], [(self.role(b), (x, y))])
            elif shape == "domain":
                clause([(self.role(p), (x, y))], [(2 * c, (x,))])
            elif shape == "class":
                clause([(2 * c, (x,))], [(2 * (1 - c), (x,))])
            elif shape == "unsatisfiable":
                clause([(2 * c, (x,))], [])
            elif shape == "conditional":
                clause([(self.role(p), (x, y)), (2 * c, (x,))], [(self.role(q), (x, y))])
            elif shape == "disjoint":
                clause([(self.role(p), (x, y)), (self.role(q), (x, y))], [])
            elif shape == "negated_head":
                clause([(self.role(p), (x, y))], [(self.role(q) + 1, (x, y))])
            elif shape == "disjoint_classes":
                clause([(0, (x,)), (2, (x,))], [])
            else:
                lit = rng.randrange(len(DATA_LITERALS))
                clause([(2 * c, (x,))], [(self.role(p), (x, ("lit", lit, lit)))])
        self.inclusions = sorted(inclusions)
        facts, negative = set(), set()
        for _ in range(0 if told_only else rng.choice([0, 0, 1, 2, 3])):
            a, lit = ("ind", rng.randrange(2)), rng.randrange(len(DATA_LITERALS))
            kind = rng.random()
            if kind < 0.6:
                facts.add((self.role(rng.randrange(n)), (a, ("lit", lit, lit))))
            elif kind < 0.8:
                negative.add((self.role(rng.randrange(n)) + 1, (a, ("lit", lit, lit))))
            else:
                facts.add((2 * rng.randrange(self.CLASSES), (a,)))
        provenance = [d.ProvenanceEntry([b"\x01" * 32])]
        clause_list = [d.Clause(body=[(p, list(a)) for p, a in body], head=[(p, list(a)) for p, a in head])
                       for body, head in sorted(clauses)]
        if builtin:
            # The built-in clause that keeps the bottom property empty, marked
            # as the clause compilers mark theirs.
            provenance.append(d.ProvenanceEntry([BUILTIN_DIGEST], generated=True))
            clause_list.append(d.Clause(body=[(self.role(self.bottom), [x, y])], head=[], provenance=[1]))
        self.program = d.Program(
            symbols={"class_expression": [f"class:C{c}" for c in range(self.CLASSES)] + [THING, NOTHING],
                     "entity": [f"class:C{c}" for c in range(self.CLASSES)],
                     "object_role": ["object_property:top", "object_property:bottom"],
                     "data_property": [f"data_property:p{r}" for r in range(n)]
                     + ["data_property:top", "data_property:bottom", ("data_property:hidden", None, 1)],
                     "individual": ["individual:a0", "individual:a1"],
                     "source_literal": [f"literal:{i}" for i in range(len(DATA_LITERALS))],
                     "data_value": [f"value:{i}" for i in range(len(DATA_LITERALS))]},
            predicates=predicates,
            clauses=clause_list,
            positive_facts=[(p, list(a), [0]) for p, a in sorted(facts)],
            negative_facts=[(p, list(a), [0]) for p, a in sorted(negative)],
            provenance=provenance,
            roles=d.RoleModel(object_roles=2, data_properties=n + 3, inverse=[0, 1], top_object=0, bottom_object=1,
                              top_data=self.top, bottom_data=self.bottom, data_inclusions=self.inclusions),
            datatypes=d.DatatypeModel(
                payload=sd.canonical({"data_ranges": [], "definitions": [], "record": "datatype_semantic_model",
                                      "schema_version": 1}),
                literals=[d.Literal(i, f"literal:{i}", sd.canonical(lit)) for i, lit in enumerate(DATA_LITERALS)]),
            expressivity=("datatypes", "abox") + (("non_horn",) if rng.random() < 0.5 else ()),
        )

    def role(self, r: int) -> int:
        return 2 * self.CLASSES + 2 * r

    def overlay_query(self, o: d.Ontology, overlay: d.Program) -> bytes:
        return bytes(d.encode_query(d.Query(permanent_program_digest=sd.permanent_digest(o), overlay=overlay,
                                            predicate_prefix=len(self.program.predicates))))

    def entailment_query(self, o: d.Ontology, sub: int, sup: int) -> bytes:
        """sub is below sup exactly when a fresh individual related by sub to
        a fresh value cannot lack sup for it: the query asserts sub(w, v) and
        not sup(w, v) and is inconsistent exactly then. With sup the bottom
        property only sub(w, v) is asserted."""
        overlay = d.clone(self.program)
        for domain, display in (("individual", "individual:w"), ("source_literal", "literal:w"),
                                ("data_value", "value:w")):
            overlay.symbols[domain] = list(overlay.symbols[domain]) + [(display, None, 2)]
        w = ("ind", len(self.program.symbols["individual"]))
        v = ("lit", len(self.program.symbols["source_literal"]), len(self.program.symbols["data_value"]))
        # Every source literal of a document carries its value; the fresh one
        # is an integer no fact of the program mentions.
        overlay.datatypes.literals = list(overlay.datatypes.literals) + [
            d.Literal(v[2], "literal:w", sd.canonical(sd.integer_literal(7)))]
        overlay.positive_facts = list(overlay.positive_facts) + [(self.role(sub), [w, v], [0])]
        if sup != self.bottom:
            overlay.negative_facts = list(overlay.negative_facts) + [(self.role(sup) + 1, [w, v], [0])]
        return self.overlay_query(o, overlay)

    def assertion_query(self, o: d.Ontology, prop: int, individual: int, literal: int) -> bytes:
        """Inconsistent exactly when prop(individual, literal) is entailed."""
        overlay = d.clone(self.program)
        fact = (self.role(prop) + 1, [("ind", individual), ("lit", literal, literal)], [0])
        overlay.negative_facts = list(overlay.negative_facts) + [fact]
        return self.overlay_query(o, overlay)


DATA_SEEDS = range(48)


@pytest.mark.parametrize("seed", DATA_SEEDS)
def test_data_property_hierarchy_matches_pairwise_check_queries(seed):
    g = DataProgram(seed)
    # Odd seeds track tested pairs as in flight, as non-Horn programs do, and
    # classify before any check query has run on the session.
    session, o, _ = sd.new_session(g.program, config=d.Config(force_quasi_order_classification=seed % 2 == 1))
    consistency, = sd.result_records(session.check(None), 1)
    if consistency[0] != 1:
        with pytest.raises(exceptions.InconsistentOntologyError):
            session.classify_data_properties()
        return
    first = session.classify_data_properties() if seed % 2 == 1 else None
    elements = list(range(g.n + 2))
    memo = {}

    def leq(a, b):
        if a == b or b == g.top or a == g.bottom:
            return True
        if (a, b) not in memo:
            record, = sd.result_records(session.check(g.entailment_query(o, a, b)), 1)
            memo[(a, b)] = record[0] == 0
        return memo[(a, b)]
    # The pairwise answers must form a preorder that contains every told pair.
    for a, b in g.inclusions:
        assert leq(a, b), (a, b)
    for a in elements:
        for b in elements:
            for c in elements:
                assert not (leq(a, b) and leq(b, c)) or leq(a, c), (a, b, c)
    expected = reduced_hierarchy(elements, leq, g.top, g.bottom)
    document = session.classify_data_properties()
    assert decode_hierarchy(document) == expected
    assert first in (None, document)


@pytest.mark.parametrize("seed", DATA_SEEDS)
def test_realized_data_targets_match_check_queries(seed):
    g = DataProgram(seed)
    session, o, _ = sd.new_session(g.program)
    consistency, = sd.result_records(session.check(None), 1)
    if consistency[0] != 1:
        return
    groups, _, _, datas, _ = decode_realization(session.realize())
    # Nothing here equates or separates the two individuals.
    assert groups == [[0], [1]]
    expected = []
    for group, (individual,) in enumerate(groups):
        for prop in range(g.n + 2):
            if prop == g.top:
                targets = list(range(len(DATA_LITERALS)))
            elif prop == g.bottom:
                targets = []
            else:
                targets = [lit for lit in range(len(DATA_LITERALS))
                           if sd.result_records(session.check(g.assertion_query(o, prop, individual, lit)), 1)[0][0]
                           == 0]
            if targets:
                expected.append((group, prop, targets))
    assert datas == expected


# ---- realization from the committed model ----------------------------------------------

def oracle_realization(p: oracle.OProgram, classes):
    """Same-as groups, direct-type rows and object-target rows of `p` by brute force."""
    n = p.individuals

    def entailed(facts):
        return not oracle.satisfiable(oracle.OProgram(n, p.concepts, p.roles, p.clauses, p.facts + facts,
                                                      p.disjunctions, p.at_least, p.at_most))
    same = [[j for j in range(n) if i == j or entailed([("NE", ("ind", min(i, j)), ("ind", max(i, j)))])]
            for i in range(n)]
    groups = sorted(map(list, {tuple(s) for s in same}))
    reps = [g[0] for g in groups]
    nodes, edges = classes[0], classes[1]
    direct = []
    for gi, r in enumerate(reps):
        types = {ni for ni, node in enumerate(nodes)
                 if node[0] == p.concepts or (node[0] != p.concepts + 1 and entailed([("nC", node[0], ("ind", r))]))}
        row = sorted(t for t in types if not any(q == t and c in types for c, q in edges))
        if row:
            direct.append((gi, row))
    objects = []
    for gi, s in enumerate(reps):
        for prop in list(range(p.roles)) + [2 * p.roles]:
            targets = [go for go, o in enumerate(reps)
                       if prop == 2 * p.roles or entailed([("nR", prop, ("ind", s), ("ind", o))])]
            if targets:
                objects.append((gi, prop, targets))
    return groups, direct, objects


def realize_counting_checks(session):
    """Realizes after classifying, and tells whether realization itself sent
    any native query (a batch operation among its events)."""
    classes = decode_hierarchy(session.classify_classes())
    session.drain_events()
    document = session.realize()
    batch = 3
    queried = batch in {e["operation"] for e in sd.events(session.drain_events())}
    return classes, decode_realization(document), queried


def canonical(p: oracle.OProgram) -> oracle.OProgram:
    """The program with its clauses in the form the program checks demand."""
    preds = oracle._Preds(p.concepts, p.roles, p.at_least, p.at_most)
    p.clauses = [oracle.canonical_clause(preds, body, head) for body, head in p.clauses]
    assert all(c is not None for c in p.clauses)
    return p


def with_at_most(p: oracle.OProgram, marker=None) -> oracle.OProgram:
    """`p` with the clauses of its at-most definitions, each on `marker`."""
    p.clauses += [oracle.at_most_clause(p, i, marker) for i in range(len(p.at_most))]
    return p


V0, V1, V2 = ("var", 0), ("var", 1), ("var", 2)
A0, A1, A2 = ("ind", 0), ("ind", 1), ("ind", 2)
MODEL_CASES = [
    # Told types and their consequences: the committed model settles every
    # type, so realization sends no query.
    ("deterministic", oracle.OProgram(2, 3, 0, clauses=[([("C", 0, V0)], [("C", 1, V0)])],
                                      facts=[("C", 0, A0), ("C", 2, A1)]), False),
    # C0 holds of i0 only through a disjunction whose two branches both imply
    # it: the permanent operation ends with an open branch, so nothing is
    # committed and C0 must be found by a query, not read off a model.
    ("entailed through both branches", oracle.OProgram(
        1, 3, 0, clauses=[([("C", 1, V0)], [("C", 0, V0)]), ([("C", 2, V0)], [("C", 0, V0)])],
        disjunctions=[[("C", 1, A0), ("C", 2, A0)]]), True),
    # C1 and not C0 give C2, and i0 is C1 but not C2: so i0 is C0, which no
    # model run derives because the clause reads the negated C0 in its body.
    # A check's counterexample fires it, so the model must not answer C0.
    ("negation read in a body", oracle.OProgram(
        1, 3, 0, clauses=[([("nC", 0, V0), ("C", 1, V0)], [("C", 2, V0)])],
        facts=[("C", 1, A0), ("nC", 2, A0)]), True),
    # A functional role merges i1 and i2 deterministically: the same-as group
    # comes from the model; the role facts still need object-target queries.
    ("deterministic merge", oracle.OProgram(
        3, 2, 1, clauses=[([("R", 0, V0, V1), ("R", 0, V0, V2)], [("EQ", V1, V2)]),
                          ([("R", 0, V0, V1)], [("C", 1, V1)])],
        facts=[("R", 0, A0, A1), ("R", 0, A0, A2), ("C", 0, A1)]), None),
    # A merge that only one branch makes.
    ("merge on a branch", oracle.OProgram(
        3, 2, 1, clauses=[([("C", 0, V0)], [("C", 1, V0)])],
        facts=[("C", 0, A1)], disjunctions=[[("EQ", A1, A2), ("C", 1, A0)]]), True),
    # At most one r-successor in C1 on C0 nodes: i0's two successors i1 and
    # i2 are one individual, through an annotated equality the at-most
    # clause derives (not a two-argument equality).
    ("at-most merge", with_at_most(oracle.OProgram(
        3, 2, 1, clauses=[([("R", 0, V0, V1)], [("C", 1, V1)])],
        facts=[("C", 0, A0), ("R", 0, A0, A1), ("R", 0, A0, A2)], at_most=[(0, 1, 1)]), marker=0), None),
    # The same restriction over the inverse role, centred on i0: i1 and i2
    # are in C1, so both point back to i0, which has at most one
    # r-predecessor in C1: i1 = i2.
    ("at-most over predecessors", with_at_most(oracle.OProgram(
        3, 2, 1, clauses=[([("C", 1, V0)], [("R", 0, V0, A0)])],
        facts=[("C", 1, A1), ("C", 1, A2), ("C", 0, A0)], at_most=[(1, 1, 1)]), marker=0), None),
    # Existential successors with blocking: i0 needs an r-successor in C0,
    # every C0 needs one too, and an r-successor of anything is C1.
    ("existentials with blocking", oracle.OProgram(
        2, 2, 1, clauses=[([("C", 0, V0)], [("AL", 0, V0)]), ([("R", 0, V0, V1)], [("C", 1, V1)])],
        facts=[("C", 0, A0)], at_least=[(0, 1, "C", 0)]), False),
]


@pytest.mark.parametrize("name,program,queried", MODEL_CASES, ids=[c[0] for c in MODEL_CASES])
def test_realization_from_the_committed_model_agrees_with_the_brute_force(name, program, queried):
    program = canonical(program)
    session, _, _ = session_of(program)
    assert oracle.satisfiable(program)
    classes, (groups, direct, objects, datas, diffs), sent = realize_counting_checks(session)
    assert (groups, direct, objects) == oracle_realization(program, classes)
    if queried is not None:
        assert sent is queried


@pytest.mark.parametrize("seed", range(80))
def test_realization_on_random_programs_agrees_with_the_brute_force(seed):
    """Random programs of every shape the oracle decides, some deterministic
    (realization reads the committed model), some with branches (it checks):
    both must give exactly the brute-force answers."""
    rng = random.Random(seed)
    p = oracle.random_program(seed, individuals=3, concepts=3, roles=1, clauses=rng.randint(2, 6),
                              facts=rng.randint(1, 4), disjunctions=rng.choice([0, 0, 1]),
                              at_least=rng.choice([0, 0, 1]), at_most=rng.choice([0, 1]))
    session, _, _ = session_of(p)
    if not oracle.satisfiable(p):
        with pytest.raises(exceptions.InconsistentOntologyError):
            session.realize()
        return
    classes, (groups, direct, objects, datas, diffs), _ = realize_counting_checks(session)
    assert (groups, direct, objects) == oracle_realization(p, classes)
