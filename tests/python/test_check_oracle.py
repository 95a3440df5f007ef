"""`check` against an independent decision procedure.

Random small programs (concepts, roles, disjunctions, empty heads, equality,
inequality, negative facts) are decided by the session and by brute force over
every partition of the individuals (tests/support/oracle.py). Consistency is
asked without a query; entailments are asked through overlay queries that add
the negation of a ground atom, exactly as the Python layer asks them. Every
disagreement is a bug until explained, so a failure prints the program.
"""

from __future__ import annotations

import random

import pytest
from tarnwick import _native

from _session_docs import d, ontology, permanent_digest, result_records
from tests.support import oracle

SEEDS = range(300)


def describe(p: oracle.OProgram, extra=()) -> str:
    lines = [f"{p.individuals} individuals, {p.concepts} concepts, {p.roles} roles"]
    for i, (role, n, kind, concept) in enumerate(p.at_least):
        lines.append(f"AL{i}(x) means at least {n} r{role}-successors in {'not ' if kind == 'nC' else ''}C{concept}")
    for i, (role, n, concept) in enumerate(p.at_most):
        name = f"r{role}" if role < p.roles else f"inverse r{role - p.roles}"
        lines.append(f"AM{i}(x) means at most {n} {name}-successors in C{concept}")
    for body, head in p.clauses:
        lines.append(" & ".join(map(oracle.atom_pretty, body)) + " -> " + (" | ".join(map(oracle.atom_pretty, head)) or "false"))
    lines.append("facts: " + ", ".join(map(oracle.atom_pretty, p.facts)))
    for disjunction in p.disjunctions:
        lines.append("one of: " + " | ".join(map(oracle.atom_pretty, disjunction)))
    if extra:
        lines.append("query adds: " + ", ".join(map(oracle.atom_pretty, extra)))
    return "\n".join(lines)


def session_for(p: oracle.OProgram, config: d.Config | None = None, timeout: float = 30.0):
    o = ontology(oracle.to_program(p))
    session = _native.create_session(bytes(d.encode_ontology(o)), bytes(d.encode_config(config)),
                                     _native.CancellationHandle(timeout=timeout))
    return session, o


def negation(atom):
    flip = {"C": "nC", "nC": "C", "R": "nR", "nR": "R", "EQ": "NE", "NE": "EQ"}
    return (flip[atom[0]],) + atom[1:]


def overlay_query(o: d.Ontology, p: oracle.OProgram, added) -> bytes:
    extended = oracle.OProgram(p.individuals, p.concepts, p.roles, facts=list(added))
    extra = oracle.to_program(extended)
    overlay = d.clone(o.program)
    overlay.positive_facts = list(overlay.positive_facts) + list(extra.positive_facts)
    overlay.negative_facts = list(overlay.negative_facts) + list(extra.negative_facts)
    return bytes(d.encode_query(d.Query(permanent_program_digest=permanent_digest(o), overlay=overlay,
                                        predicate_prefix=len(o.program.predicates))))


def random_goal(rng: random.Random, p: oracle.OProgram):
    def ind():
        return ("ind", rng.randrange(p.individuals))
    r = rng.random()
    if r < 0.5:
        return ("C", rng.randrange(p.concepts), ind())
    if r < 0.8:
        return ("R", rng.randrange(p.roles), ind(), ind())
    a, b = sorted([ind(), ind()], key=lambda t: t[1])
    return ("EQ" if rng.random() < 0.5 else "NE", a, b)


def program_for(seed: int) -> oracle.OProgram:
    return oracle.random_program(seed, individuals=2 + seed % 3, clauses=3 + seed % 5, facts=2 + seed % 4,
                                 disjunctions=seed % 3)


@pytest.mark.parametrize("chunk", range(6))
def test_consistency_and_entailment_agree_with_brute_force(chunk):
    disagreements = []
    for seed in SEEDS[chunk::6]:
        p = program_for(seed)
        session, o = session_for(p)
        (record,) = result_records(session.check(None), 1)
        expected = oracle.satisfiable(p)
        if bool(record[0]) != expected:
            disagreements.append(f"seed {seed}: consistency {bool(record[0])}, brute force {expected}\n{describe(p)}")
            continue
        rng = random.Random(seed)
        for _ in range(3):
            goal = random_goal(rng, p)
            added = [negation(goal)]
            (answer,) = result_records(session.check(overlay_query(o, p, added)), 1)
            with_query = oracle.OProgram(p.individuals, p.concepts, p.roles, p.clauses, p.facts + added,
                                         p.disjunctions)
            expected = oracle.satisfiable(with_query)
            if bool(answer[0]) != expected:
                disagreements.append(f"seed {seed}: query satisfiable {bool(answer[0])}, brute force {expected}\n"
                                     + describe(p, added))
        session.close()
    assert not disagreements, "\n\n".join(disagreements[:5])


@pytest.mark.parametrize("config", [
    d.Config(disjunction_learning=True),
    d.Config(blocking="anywhere"),
    d.Config(blocking="validated_anywhere"),
    d.Config(blocking="ancestor"),
    d.Config(existentials="individual_reuse"),
], ids=["learning", "anywhere", "validated_anywhere", "ancestor", "individual_reuse"])
def test_every_configuration_gives_the_same_answers(config):
    disagreements = []
    for seed in range(0, 300, 7):
        p = program_for(seed)
        session, _ = session_for(p, config)
        (record,) = result_records(session.check(None), 1)
        expected = oracle.satisfiable(p)
        if bool(record[0]) != expected:
            disagreements.append(f"seed {seed}: consistency {bool(record[0])}, brute force {expected}\n{describe(p)}")
        session.close()
    assert not disagreements, "\n\n".join(disagreements[:5])


def existential_program(seed: int) -> oracle.OProgram:
    return oracle.random_program(seed, individuals=1 + seed % 2, clauses=3 + seed % 4, facts=2 + seed % 3,
                                 disjunctions=seed % 2, at_least=1 + seed % 2)


@pytest.mark.parametrize("blocking", ["auto", "anywhere", "validated_anywhere", "ancestor"])
@pytest.mark.parametrize("existentials", ["auto", "creation_order", "individual_reuse"])
def test_existential_programs_agree_with_a_small_model_search(blocking, existentials):
    """With at-least atoms the brute force searches models with a few anonymous
    elements; every blocking mode and existential strategy must terminate with
    its answer."""
    disagreements = []
    for seed in range(150):
        p = existential_program(seed)
        session, _ = session_for(p, d.Config(blocking=blocking, existentials=existentials))
        (record,) = result_records(session.check(None), 1)
        expected = oracle.satisfiable(p)
        if bool(record[0]) != expected:
            disagreements.append(f"seed {seed}: consistency {bool(record[0])}, model search {expected}\n{describe(p)}")
        session.close()
    assert not disagreements, "\n\n".join(disagreements[:5])


@pytest.mark.parametrize("blocking", ["auto", "anywhere", "validated_anywhere", "ancestor"])
def test_a_label_pushed_up_from_a_successor_is_not_lost_to_blocking(blocking):
    """Every C1 has a C1 successor, a node with a C1 successor makes its parent
    C2, and no successor is C2. From C1(i0) the chain i0 -> y1 -> y2 -> y3
    makes y1 both C2 and not C2. The clause that reads a successor's label
    acts as an inverse role, so the program is declared with inverse roles
    and blocking must compare parents: y2 blocked by y1 on equal labels alone
    would hide the clash."""
    def v(i):
        return ("var", i)
    p = oracle.OProgram(1, 3, 1, at_least=[(0, 1, "C", 1)], facts=[("C", 1, ("ind", 0))])
    preds = oracle._Preds(3, 1, p.at_least)
    for body, head in [([("R", 0, v(0), v(1))], [("nC", 2, v(1))]),
                       ([("C", 1, v(0))], [("AL", 0, v(0))]),
                       ([("R", 0, v(0), v(1)), ("C", 1, v(1)), ("R", 0, v(2), v(0))], [("C", 2, v(2))])]:
        p.clauses.append(oracle.canonical_clause(preds, body, head))
    assert "inverse_roles" in oracle.to_program(p).expressivity
    assert not oracle.satisfiable(p)
    for existentials in ["auto", "creation_order", "individual_reuse"]:
        session, _ = session_for(p, d.Config(blocking=blocking, existentials=existentials))
        (record,) = result_records(session.check(None), 1)
        assert not record[0], existentials
        session.close()



def test_validated_blocking_holds_clauses_over_paths_of_several_edges():
    """A(i0), A and B need an r-successor in B, an r-path of three edges
    makes its start D, and nothing is both D and B. Every model has a B
    element starting such a path, so there is none. A block of one B
    successor by an earlier one folds the tree into a cycle on which the
    path clause fails unless D holds; the validated mode must see it, as
    its blocks stand for any clause the program has. (The other modes
    compare neighbourhoods one edge deep and stay limited to clauses of
    that depth.)"""
    def v(i):
        return ("var", i)
    p = oracle.OProgram(1, 3, 1, at_least=[(0, 1, "C", 1)], facts=[("C", 0, ("ind", 0))])
    p = _clauses(p, [([("C", 0, v(0))], [("AL", 0, v(0))]),
                     ([("C", 1, v(0))], [("AL", 0, v(0))]),
                     ([("R", 0, v(0), v(1)), ("R", 0, v(1), v(2)), ("R", 0, v(2), v(3))], [("C", 2, v(0))]),
                     ([("C", 1, v(0)), ("C", 2, v(0))], [])])
    assert not oracle.satisfiable(p)
    for existentials in ["auto", "creation_order", "individual_reuse"]:
        session, _ = session_for(p, d.Config(blocking="validated_anywhere", existentials=existentials))
        (record,) = result_records(session.check(None), 1)
        assert not record[0], existentials
        session.close()


def _clauses(p: oracle.OProgram, clauses) -> oracle.OProgram:
    preds = oracle._Preds(p.concepts, p.roles, p.at_least)
    p.clauses = [oracle.canonical_clause(preds, body, head) for body, head in clauses]
    return p


V0, V1, V2 = ("var", 0), ("var", 1), ("var", 2)
PRUNING_CASES = [
    # C1(i1) gives the loop r0(i1, i1), and every r0-successor of a looping
    # node needs an r0-successor outside C0: i1 gets y1, and y1 gets y2. Two
    # r0-edges into one node make it equal to their source or C1, so y1 = i1
    # or C1(y1), and y2 = y1 or C1(y2), are pending together. Merging y1 into
    # i1 prunes y2 while the disjunction about it is still queued: it must be
    # retired, not read as a fact about a node that has left the model.
    ("a pending disjunction about a pruned node", _clauses(
        oracle.OProgram(2, 2, 1, at_least=[(0, 1, "nC", 0)], facts=[("C", 1, ("ind", 1))]),
        [([("R", 0, V0, V1), ("R", 0, V2, V1)], [("EQ", V0, V1), ("C", 1, V1)]),
         ([("C", 1, V0)], [("R", 0, V0, V0)]),
         ([("R", 0, V0, V1), ("EQ", V0, V1), ("R", 0, V0, V2)], [("AL", 0, V2)])])),
    # Under individual reuse, every C1 node below another needs two C1
    # successors, and the successors of a C1 node are all equal or need a C1
    # successor of their own: reuse branches are opened for anonymous nodes
    # whose ancestors are merged later, which prunes the nodes the branches
    # were opened for. The branches stay on the stack, and a state holding
    # them is still a state to reason on.
    ("a reuse branch whose node was pruned", _clauses(
        oracle.OProgram(3, 2, 1, at_least=[(0, 1, "C", 1), (0, 2, "C", 1)],
                        facts=[("C", 1, ("ind", 2)), ("R", 0, ("ind", 2), ("ind", 1))]),
        [([("C", 1, V0), ("R", 0, V1, V0)], [("AL", 1, V0)]),
         ([("R", 0, V0, V1), ("R", 0, V0, V2), ("C", 1, V0)], [("EQ", V1, V2), ("AL", 0, V2)]),
         ([("R", 0, V0, V1)], [("AL", 0, V0)])])),
    # The successors of a C2 node are equal to it or differ from its
    # predecessors, so one delta phase holds several matches over i1's
    # successors; the merge the first of them makes prunes nodes the later
    # ones bind, and those matches must be dropped, not applied.
    ("a match binding a node pruned earlier in its phase", _clauses(
        oracle.OProgram(3, 4, 1, at_least=[(0, 2, "C", 0), (0, 2, "nC", 2), (0, 2, "C", 3)],
                        facts=[("C", 2, ("ind", 1)), ("R", 0, ("ind", 0), ("ind", 1))],
                        disjunctions=[[("R", 0, ("ind", 1), ("ind", 1)), ("R", 0, ("ind", 1), ("ind", 2))]]),
        [([("R", 0, V0, V1), ("R", 0, V0, V2)], [("AL", 1, V1)]),
         ([("R", 0, V0, V1), ("C", 2, V0), ("R", 0, V2, V0)], [("EQ", V0, V1), ("NE", V0, V2)]),
         ([("C", 2, V0)], [("R", 0, V0, ("ind", 0))])])),
]


# Merges on a branch that take away the node of an individual a clause body
# names: the survivor's older facts now meet that body for the first time,
# though none of them is new. Every case is unsatisfiable.
NAMED_MERGE_CASES = [
    ("an equality with the individual",
     _clauses(oracle.OProgram(2, 2, 1, facts=[("C", 1, ("ind", 0))],
                              disjunctions=[[("EQ", ("ind", 0), ("ind", 1)), ("C", 1, ("ind", 1))]]),
              [([("EQ", V0, ("ind", 1)), ("C", 1, V0)], [])])),
    ("an edge into the individual",
     _clauses(oracle.OProgram(3, 2, 1, facts=[("R", 0, ("ind", 2), ("ind", 0)), ("nC", 0, ("ind", 2))],
                              disjunctions=[[("EQ", ("ind", 0), ("ind", 1)), ("R", 0, ("ind", 2), ("ind", 1))]]),
              [([("R", 0, V0, ("ind", 1))], [("C", 0, V0)])])),
    ("a merge forced by a clause",
     _clauses(oracle.OProgram(3, 2, 1, facts=[("C", 1, ("ind", 2)), ("C", 0, ("ind", 0)),
                                              ("R", 0, ("ind", 0), ("ind", 1)), ("EQ", ("ind", 0), ("ind", 2))]),
              [([("C", 0, V0), ("R", 0, V0, V1)], [("EQ", V0, V1), ("C", 1, V1)]),
               ([("EQ", V0, ("ind", 1)), ("C", 1, V0)], [("nC", 1, V0)])])),
]


@pytest.mark.parametrize("name,p", NAMED_MERGE_CASES, ids=[c[0] for c in NAMED_MERGE_CASES])
def test_a_merge_that_takes_away_a_named_node_rejoins_the_survivor(name, p):
    assert not oracle.satisfiable(p)
    for learning in (False, True):
        for deterministic in (False, True):
            config = d.Config(disjunction_learning=learning, deterministic=deterministic)
            session, _ = session_for(p, config)
            (record,) = result_records(session.check(None), 1)
            assert not record[0], (learning, deterministic)
            session.close()


@pytest.mark.parametrize("name,p", PRUNING_CASES, ids=[c[0] for c in PRUNING_CASES])
def test_nodes_pruned_by_a_merge_leave_no_trace_in_the_search(name, p):
    expected = oracle.satisfiable(p)
    for blocking in ["auto", "anywhere", "validated_anywhere", "ancestor"]:
        for existentials in ["auto", "creation_order", "individual_reuse"]:
            for learning in (False, True):
                config = d.Config(blocking=blocking, existentials=existentials, disjunction_learning=learning)
                session, _ = session_for(p, config)
                (record,) = result_records(session.check(None), 1)
                assert bool(record[0]) == expected, (blocking, existentials, learning)
                session.close()
