"""Times create_session plus one consistency check through the Python module
against clingo grounding the same programs as ASP facts and rules.

Two programs: (a) the role chain of bench/joins (a concept travelling one
node per generation along 100,000 nodes, with a two-hop composition and
concept clauses hanging off it) and (b) a wider Horn program (10,000
individuals with a few role edges each and 50 concept clauses joining over
roles). Prints both times per program and the session's resident memory per
fact, then `check ratio_vs_clingo <geometric mean of clingo time / ours>`.

Usage: check.py [--scale F] [--timeout S]
F multiplies the program sizes (default 1). A session check that runs
longer than S seconds (default 600) is interrupted by its cancellation
handle; its time is then reported as S, which makes the ratio an upper bound.
"""

from __future__ import annotations

import argparse
import gc
import json
import math
import random
import resource
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import input_docs as d  # noqa: E402
from tarnwick import _native  # noqa: E402

K = d.PredicateKind
CONTRACT = dict(api=(0, 2), model_schema=2, wire=(1, 2), adapter_protocol=1)


def atom_key(atom) -> str:
    """The canonical order of clause atoms: their JSON rendering, bytewise."""
    pred, args = atom
    terms = ",".join('{"index":%d,"schema_version":1,"sort":"object","type":"Variable"}' % a[1] for a in args)
    return '{"arguments":[%s],"predicate_id":%d,"schema_version":1,"type":"Atom"}' % (terms, pred)


def clause(body, head):
    body = sorted(body, key=lambda a: atom_key(a).encode())
    head = sorted(head, key=lambda a: atom_key(a).encode())
    return d.Clause(body=body, head=head, provenance=[0])


def v(i):
    return ("var", i)


class Workload:
    """One program in both forms: a clause program and ASP text."""

    def __init__(self, name, concepts, roles, clauses, facts, individuals, asp_rules):
        self.name = name
        self.concepts = concepts
        self.roles = roles
        self.clauses = clauses
        self.facts = facts  # (predicate, [individual ids])
        self.individuals = individuals
        self.asp_rules = asp_rules

    def document(self) -> bytes:
        predicates = [d.Predicate(K.CONCEPT, "O", symbol=i) for i in range(self.concepts)]
        predicates += [d.Predicate(K.OBJECT_ROLE, "OO", role=i) for i in range(self.roles)]
        program = d.Program(
            symbols={
                "class_expression": [f"class:{i}" for i in range(self.concepts)],
                "entity": [f"class:{i}" for i in range(self.concepts)],
                "individual": [f"individual:{i}" for i in range(self.individuals)],
                "object_role": [f"object_property:{i}" for i in range(self.roles)],
            },
            predicates=predicates,
            clauses=self.clauses,
            positive_facts=[(p, [("ind", i) for i in args], [0]) for p, args in self.facts],
            roles=d.RoleModel(object_roles=self.roles, inverse=list(range(self.roles)), top_object=0,
                              bottom_object=0),
        )
        ontology = d.Ontology(program=program, named_individuals=list(range(self.individuals)), **CONTRACT)
        return bytes(d.encode_ontology(ontology))

    def asp(self) -> str:
        lines = [self.asp_rules]
        for p, args in self.facts:
            lines.append("%s(%s)." % (self.asp_name(p), ",".join(f"i{i}" for i in args)))
        return "\n".join(lines)

    def asp_name(self, predicate):
        return f"c{predicate}" if predicate < self.concepts else f"r{predicate - self.concepts}"


def role_chain(nodes: int) -> Workload:
    A, B, C, D, R, S = 0, 1, 2, 3, 4, 5
    clauses = [
        clause([(A, [v(0)]), (R, [v(0), v(1)])], [(A, [v(1)])]),
        clause([(A, [v(0)])], [(B, [v(0)])]),
        clause([(R, [v(0), v(1)]), (R, [v(1), v(2)])], [(S, [v(0), v(2)])]),
        clause([(B, [v(0)]), (S, [v(0), v(1)]), (A, [v(1)])], [(C, [v(1)])]),
        clause([(C, [v(0)]), (R, [v(1), v(0)])], [(D, [v(1)])]),
    ]
    facts = [(R, [i, i + 1]) for i in range(nodes - 1)] + [(A, [0])]
    rules = "\n".join([
        "c0(Y) :- c0(X), r0(X,Y).",
        "c1(X) :- c0(X).",
        "r1(X,Z) :- r0(X,Y), r0(Y,Z).",
        "c2(Y) :- c1(X), r1(X,Y), c0(Y).",
        "c3(Y) :- c2(X), r0(Y,X).",
    ])
    return Workload("role_chain", 4, 2, clauses, facts, nodes, rules)


def wide_horn(individuals: int, seed: int = 7) -> Workload:
    rng = random.Random(seed)
    concepts, roles = 51, 3
    clauses, rules = [], []
    for i in range(50):
        role = concepts + (i % roles)
        source, target = i, i + 1
        if i % 5 == 4:
            # A two-concept join over a role: source(x), r(x, y), 0(y) -> target(y).
            clauses.append(clause([(source, [v(0)]), (role, [v(0), v(1)]), (0, [v(1)])], [(target, [v(1)])]))
            rules.append(f"c{target}(Y) :- c{source}(X), r{i % roles}(X,Y), c0(Y).")
        else:
            clauses.append(clause([(source, [v(0)]), (role, [v(0), v(1)])], [(target, [v(1)])]))
            rules.append(f"c{target}(Y) :- c{source}(X), r{i % roles}(X,Y).")
    facts = []
    for x in range(individuals):
        for _ in range(3):
            facts.append((concepts + rng.randrange(roles), [x, rng.randrange(individuals)]))
    facts = sorted(set((p, tuple(a)) for p, a in facts))
    facts = [(p, list(a)) for p, a in facts]
    facts += [(0, [x]) for x in range(individuals) if x % 2 == 0]
    return Workload("wide_horn", concepts, roles, clauses, facts, individuals, "\n".join(rules))


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def peak_rss_bytes() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def time_ours(workload: Workload, timeout: float):
    document = workload.document()
    config = bytes(d.encode_config())
    gc.collect()
    before = rss_bytes()
    start = time.perf_counter()
    session = _native.create_session(document, config, _native.CancellationHandle(timeout=timeout))
    try:
        result = session.check(None)
    except _native_exceptions().ReasonerTimeoutError:
        session.close()
        return None, None, peak_rss_bytes() - before, 0
    elapsed = time.perf_counter() - start
    grown = peak_rss_bytes() - before
    outcome = result[64]
    delta_rows = int.from_bytes(result[64 + 24:64 + 32], "little")
    session.close()
    return elapsed, outcome, grown, delta_rows


def _native_exceptions():
    from tarnwick import exceptions

    return exceptions


def time_clingo(workload: Workload):
    import clingo

    text = workload.asp()
    start = time.perf_counter()
    control = clingo.Control(["--warn=none"])
    control.add("base", [], text)
    control.ground([("base", [])])
    return time.perf_counter() - start


def workload_named(name: str, scale: float) -> Workload:
    if name == "role_chain":
        return role_chain(max(10, int(100_000 * scale)))
    return wide_horn(max(10, int(10_000 * scale)))


def measure_in_child(name: str, scale: float, timeout: float):
    """Our side runs in a fresh interpreter, so that its peak memory is its own."""
    output = subprocess.run([sys.executable, __file__, "--measure", name, "--scale", str(scale), "--timeout",
                             str(timeout)], check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--timeout", type=float, default=600.0)
    parser.add_argument("--measure", choices=["role_chain", "wide_horn"])
    args = parser.parse_args()
    if args.measure:
        print(json.dumps(time_ours(workload_named(args.measure, args.scale), args.timeout)))
        return 0
    ratios = []
    for name in ("role_chain", "wide_horn"):
        workload = workload_named(name, args.scale)
        ours, outcome, grown, delta_rows = measure_in_child(name, args.scale, args.timeout)
        theirs = time_clingo(workload)
        facts = len(workload.facts) + delta_rows
        print(f"{workload.name}: individuals {workload.individuals}, input facts {len(workload.facts)}, "
              f"derived rows {delta_rows}, satisfiable {outcome}")
        shown = f"{ours:.3f} s" if ours is not None else f"timed out after {args.timeout:.0f} s"
        ours = ours if ours is not None else args.timeout
        print(f"{workload.name}: tarnwick create_session+check {shown}, clingo ground {theirs:.3f} s, "
              f"session memory {grown / max(1, facts):.0f} bytes per fact")
        ratios.append(theirs / ours)
    geometric = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print(f"check ratio_vs_clingo {geometric:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
