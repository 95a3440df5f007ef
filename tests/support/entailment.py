"""Entailment by reduction to inconsistency, for tests.

A premise entails a conclusion when it entails each of the conclusion's
logical axioms, and it entails an axiom when the premise plus the axiom's
negation is inconsistent. :func:`reduce_axiom` gives, for one axiom, the
*checks*: lists of axioms (in the values of :mod:`owl_functional`), each of
which, added to the premise, must make it inconsistent for the axiom to be
entailed. Most axioms need one check; an n-ary axiom is the conjunction of
its pairs and needs one per pair; an axiom with nothing to check
(declarations, annotation axioms, an equivalence of a thing with itself)
needs none. Where an axiom's negation cannot be said in OWL 2 DL with the
means used here, the reduction says so (``checks is None``) with its reason,
and nobody guesses.

Negations name fresh individuals, and fresh data properties where a data
value must be held on to (a data value has no name of its own), and
declare them; a negation never uses a fresh class, object property or
datatype, so the premise's profile is the only one that decides whether the
check can run.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from itertools import combinations
from typing import Dict, Iterable, List, Optional, Sequence, Set

from .owl_functional import NOTHING, RDFS_LITERAL, Anonymous, Entity, Expr, Ontology

__all__ = ["Reduction", "FreshNames", "reduce_axiom", "reduce_conclusion", "FRESH_PREFIX"]

FRESH_PREFIX = "urn:tarnwick:entailment:"


@dataclass
class Reduction:
    axiom: Expr
    checks: Optional[List[List[Expr]]]
    reason: str = ""


@dataclass
class FreshNames:
    """Fresh named individuals, numbered across one conclusion."""
    next: int = 0

    def individual(self) -> Entity:
        self.next += 1
        return Entity("named_individual", f"{FRESH_PREFIX}x{self.next}")

    def data_property(self) -> Entity:
        self.next += 1
        return Entity("data_property", f"{FRESH_PREFIX}d{self.next}")


def _class(iri: str) -> Entity:
    return Entity("class", iri)


def _declared(axioms: List[Expr], fresh: Iterable[Entity]) -> List[Expr]:
    return [Expr("Declaration", (f,)) for f in dict.fromkeys(fresh)] + axioms


def _not(c) -> Expr:
    return Expr("ObjectComplementOf", (c,))


def _and_set(*cs):
    unique = tuple(dict.fromkeys(cs))
    return unique[0] if len(unique) == 1 else Expr("ObjectIntersectionOf", (unique,))


def _or_set(*cs):
    unique = tuple(dict.fromkeys(cs))
    return unique[0] if len(unique) == 1 else Expr("ObjectUnionOf", (unique,))


def _member(c, fresh: FreshNames) -> List[Expr]:
    """Some fresh individual is in c."""
    x = fresh.individual()
    return _declared([Expr("ClassAssertion", (c, x))], [x])


def _inverse(p):
    if isinstance(p, Expr) and p.name == "ObjectInverseOf":
        return p.args[0]
    return Expr("ObjectInverseOf", (p,))


def _edge(p, a, b, negative=False) -> Expr:
    return Expr("NegativeObjectPropertyAssertion" if negative else "ObjectPropertyAssertion", (p, a, b))


def _data_pair(sub, also: List[Expr], fresh: FreshNames) -> List[Expr]:
    """A fresh individual with a value of a fresh data property f below
    `sub`, f being also what `also` says of it (its None). A data value has
    no name a negation could use; f holds the one value in question: a
    value v of x under sub and not under sup exists exactly when such an f
    below sub and disjoint with sup can have x's value v."""
    f, x = fresh.data_property(), fresh.individual()
    said = [Expr(a.name, tuple(tuple(f if m is None else m for m in arg) if isinstance(arg, tuple) else
                               (f if arg is None else arg) for arg in a.args)) for a in also]
    some = Expr("DataSomeValuesFrom", ((f,), Entity("datatype", RDFS_LITERAL)))
    return _declared([Expr("SubDataPropertyOf", (f, sub))] + said + [Expr("ClassAssertion", (some, x))], [f, x])


def _path(sub, fresh: FreshNames):
    """Fresh x0 .. xn linked by the chain (or single property) `sub`:
    (assertions, start, end, individuals)."""
    links = sub.args[0] if isinstance(sub, Expr) and sub.name == "ObjectPropertyChain" else (sub,)
    nodes = [fresh.individual() for _ in range(len(links) + 1)]
    return [_edge(p, nodes[k], nodes[k + 1]) for k, p in enumerate(links)], nodes[0], nodes[-1], nodes


def _has_anonymous(value) -> bool:
    stack = [value]
    while stack:
        v = stack.pop()
        if isinstance(v, Anonymous):
            return True
        if isinstance(v, Expr):
            stack.extend(v.args)
        elif isinstance(v, tuple):
            stack.extend(v)
    return False


_NON_LOGICAL = {"Declaration", "AnnotationAssertion", "SubAnnotationPropertyOf", "AnnotationPropertyDomain",
                "AnnotationPropertyRange"}


def reduce_axiom(axiom: Expr, fresh: Optional[FreshNames] = None,
                 lone_anonymous: Sequence[Anonymous] = ()) -> Reduction:
    """The checks of one axiom. `lone_anonymous` lists the anonymous
    individuals that occur in no other logical axiom of the conclusion: an
    assertion about one of those alone is an existential statement with a
    negation of its own."""
    fresh = FreshNames() if fresh is None else fresh
    name, args = axiom.name, axiom.args
    one = lambda axioms, individuals=(): Reduction(axiom, [_declared(axioms, individuals)])  # noqa: E731
    if name in _NON_LOGICAL:
        return Reduction(axiom, [])
    if _has_anonymous(axiom):
        return _reduce_anonymous(axiom, fresh, set(lone_anonymous))
    if name == "SubClassOf":
        return Reduction(axiom, [_member(_and_set(args[0], _not(args[1])), fresh)])
    if name == "EquivalentClasses":
        members = tuple(dict.fromkeys(args[0]))
        return Reduction(axiom, [_member(_and_set(a, _not(b)), fresh)
                                 for a, b in zip(members, members[1:] + members[:1])] if len(members) > 1 else [])
    if name == "DisjointClasses":
        members = tuple(dict.fromkeys(args[0]))
        checks = [_member(_and_set(a, b), fresh) for a, b in combinations(members, 2)]
        # A class disjoint with itself is empty.
        checks += [_member(m, fresh) for m in members if args[0].count(m) > 1]
        return Reduction(axiom, checks)
    if name == "DisjointUnion":
        union = _or_set(*args[1])
        checks = [_member(_and_set(args[0], _not(union)), fresh), _member(_and_set(union, _not(args[0])), fresh)]
        checks += [_member(_and_set(a, b), fresh) for a, b in combinations(tuple(dict.fromkeys(args[1])), 2)]
        checks += [_member(m, fresh) for m in set(args[1]) if args[1].count(m) > 1]
        return Reduction(axiom, checks)
    if name == "ClassAssertion":
        return one([Expr("ClassAssertion", (_not(args[0]), args[1]))])
    if name in ("ObjectPropertyAssertion", "NegativeObjectPropertyAssertion"):
        return one([_edge(args[0], args[1], args[2], negative=name == "ObjectPropertyAssertion")])
    if name in ("DataPropertyAssertion", "NegativeDataPropertyAssertion"):
        other = "NegativeDataPropertyAssertion" if name == "DataPropertyAssertion" else "DataPropertyAssertion"
        return one([Expr(other, args)])
    if name == "SameIndividual":
        members = tuple(dict.fromkeys(args[0]))
        return Reduction(axiom, [[Expr("DifferentIndividuals", ((a, b),))] for a, b in zip(members, members[1:])])
    if name == "DifferentIndividuals":
        if len(set(args[0])) < len(args[0]):
            return Reduction(axiom, [[]])  # an individual different from itself: never entailed
        return Reduction(axiom, [[Expr("SameIndividual", ((a, b),))] for a, b in combinations(args[0], 2)])
    if name == "SubObjectPropertyOf":
        edges, start, end, nodes = _path(args[0], fresh)
        return one(edges + [_edge(args[1], start, end, negative=True)], nodes)
    if name in ("EquivalentObjectProperties", "InverseObjectProperties"):
        if name == "EquivalentObjectProperties":
            members = tuple(dict.fromkeys(args[0]))
            pairs = list(zip(members, members[1:] + members[:1])) if len(members) > 1 else []
        else:
            pairs = [(args[0], _inverse(args[1])), (_inverse(args[1]), args[0])]
        checks = []
        for p, q in pairs:
            x, y = fresh.individual(), fresh.individual()
            checks.append(_declared([_edge(p, x, y), _edge(q, x, y, negative=True)], [x, y]))
        return Reduction(axiom, checks)
    if name == "DisjointObjectProperties":
        checks = []
        members = tuple(dict.fromkeys(args[0]))
        pairs = list(combinations(members, 2)) + [(m, m) for m in members if args[0].count(m) > 1]
        for p, q in pairs:
            x, y = fresh.individual(), fresh.individual()
            checks.append(_declared([_edge(p, x, y), _edge(q, x, y)], [x, y]))
        return Reduction(axiom, checks)
    if name == "ObjectPropertyDomain":
        return Reduction(axiom, [_member(_and_set(Expr("ObjectSomeValuesFrom", (args[0], _class(
            "http://www.w3.org/2002/07/owl#Thing"))), _not(args[1])), fresh)])
    if name == "ObjectPropertyRange":
        return Reduction(axiom, [_member(Expr("ObjectSomeValuesFrom", (args[0], _not(args[1]))), fresh)])
    if name in ("FunctionalObjectProperty", "InverseFunctionalObjectProperty"):
        p = args[0] if name == "FunctionalObjectProperty" else _inverse(args[0])
        return Reduction(axiom, [_member(Expr("ObjectMinCardinality", (2, p, None)), fresh)])
    if name == "ReflexiveObjectProperty":
        return Reduction(axiom, [_member(_not(Expr("ObjectHasSelf", (args[0],))), fresh)])
    if name == "IrreflexiveObjectProperty":
        # An edge from a fresh individual to itself, so that the property
        # need not be simple (as a self restriction would ask).
        x = fresh.individual()
        return one([_edge(args[0], x, x)], [x])
    if name in ("SymmetricObjectProperty", "AsymmetricObjectProperty"):
        x, y = fresh.individual(), fresh.individual()
        back = _edge(args[0], y, x, negative=name == "SymmetricObjectProperty")
        return one([_edge(args[0], x, y), back], [x, y])
    if name == "TransitiveObjectProperty":
        x, y, z = fresh.individual(), fresh.individual(), fresh.individual()
        return one([_edge(args[0], x, y), _edge(args[0], y, z), _edge(args[0], x, z, negative=True)], [x, y, z])
    if name == "DataPropertyDomain":
        some = Expr("DataSomeValuesFrom", ((args[0],), Entity("datatype", RDFS_LITERAL)))
        return Reduction(axiom, [_member(_and_set(some, _not(args[1])), fresh)])
    if name == "DataPropertyRange":
        return Reduction(axiom, [_member(Expr("DataSomeValuesFrom", ((args[0],), Expr("DataComplementOf", (
            args[1],)))), fresh)])
    if name == "FunctionalDataProperty":
        return Reduction(axiom, [_member(Expr("DataMinCardinality", (2, args[0], None)), fresh)])
    if name in ("SubDataPropertyOf", "EquivalentDataProperties"):
        members = tuple(dict.fromkeys(args if name == "SubDataPropertyOf" else args[0]))
        pairs = [members] if name == "SubDataPropertyOf" else list(zip(members, members[1:] + members[:1]))
        if len(members) < 2:
            return Reduction(axiom, [])  # a data property against itself
        return Reduction(axiom, [_data_pair(sub, [Expr("DisjointDataProperties", ((None, sup),))], fresh)
                                 for sub, sup in pairs])
    if name == "DisjointDataProperties":
        members = tuple(dict.fromkeys(args[0]))
        pairs = list(combinations(members, 2)) + [(m, m) for m in members if args[0].count(m) > 1]
        return Reduction(axiom, [_data_pair(a, [Expr("SubDataPropertyOf", (None, b))], fresh) for a, b in pairs])
    if name == "HasKey":
        # Keys bind named individuals only; two fresh named individuals
        # sharing a fresh named key value test the key for every name the
        # premise could give, which is what entailing it means.
        if args[2]:
            return Reduction(axiom, None, "a key on data properties needs a shared data value that no fresh name "
                                          "can denote")
        x, y = fresh.individual(), fresh.individual()
        axioms = [Expr("ClassAssertion", (args[0], x)), Expr("ClassAssertion", (args[0], y)),
                  Expr("DifferentIndividuals", ((x, y),))]
        made = [x, y]
        for p in args[1]:
            z = fresh.individual()
            made.append(z)
            axioms += [_edge(p, x, z), _edge(p, y, z)]
        return one(axioms, made)
    return Reduction(axiom, None, f"no reduction is known here for {name}")


def _reduce_anonymous(axiom: Expr, fresh: FreshNames, lone: Set[Anonymous]) -> Reduction:
    name, args = axiom.name, axiom.args
    if name == "ClassAssertion" and args[1] in lone and not _has_anonymous(args[0]):
        # Something is in C: its negation is that C is empty.
        return Reduction(axiom, [[Expr("SubClassOf", (args[0], _class(NOTHING)))]])
    if name == "ObjectPropertyAssertion" and not _has_anonymous(args[0]):
        p, a, b = args
        if isinstance(b, Anonymous) and b in lone and not isinstance(a, Anonymous):
            return Reduction(axiom, [[Expr("ClassAssertion", (Expr("ObjectAllValuesFrom", (p, _class(NOTHING))), a))]])
        if isinstance(a, Anonymous) and a in lone and not isinstance(b, Anonymous):
            return Reduction(axiom, [[Expr("ClassAssertion", (Expr("ObjectAllValuesFrom", (
                _inverse(p), _class(NOTHING))), b))]])
    return Reduction(axiom, None, "anonymous individuals of a conclusion are existential: the axioms that share "
                                  "one must be decided together, not one by one")


def _anonymous_in(value) -> List[Anonymous]:
    out, stack = [], [value]
    while stack:
        v = stack.pop()
        if isinstance(v, Anonymous):
            out.append(v)
        elif isinstance(v, Expr):
            stack.extend(v.args)
        elif isinstance(v, tuple):
            stack.extend(v)
    return out


def reduce_conclusion(conclusion: Ontology) -> List[Reduction]:
    """One reduction per axiom of the conclusion, fresh names distinct
    across them."""
    fresh = FreshNames()
    logical = [a for a in conclusion.axioms if a.name not in _NON_LOGICAL]
    uses: Dict[Anonymous, int] = {}
    for a in logical:
        for anon in set(_anonymous_in(a)):
            uses[anon] = uses.get(anon, 0) + 1
    lone = [anon for anon, n in uses.items() if n == 1]
    return [reduce_axiom(a, fresh, lone) for a in conclusion.axioms]


def check_ontologies(premise: Ontology, conclusion: Ontology) -> List[tuple]:
    """Per conclusion axiom, (reduction, ontologies): each ontology is the
    premise with the conclusion's declarations and one check; the axiom is
    entailed when every one of them is inconsistent. `ontologies` is None
    where the axiom has no reduction."""
    declarations = [a for a in conclusion.axioms if a.name == "Declaration"]
    out = []
    for reduction in reduce_conclusion(conclusion):
        if reduction.checks is None:
            out.append((reduction, None))
            continue
        made = []
        for k, check in enumerate(reduction.checks):
            onto = Ontology(iri=premise.iri, version_iri=premise.version_iri, imports=list(premise.imports),
                            annotations=list(premise.annotations),
                            axioms=list(premise.axioms) + declarations + list(check),
                            prefixes=dict(premise.prefixes), name=premise.name)
            made.append(onto)
        out.append((reduction, made))
    return out
