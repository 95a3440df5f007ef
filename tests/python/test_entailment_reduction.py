"""Entailment by reduction, against a model checker of our own.

An axiom is entailed by a premise when it holds in every model of the
premise; the reduction claims that this is so exactly when each check added
to the premise leaves no model. Both follow from one fact about a single
interpretation I: the axiom fails in I exactly when some check holds in I
for some choice of its fresh individuals and fresh data properties. That
fact is tested here over seeded random interpretations of domains of one to
three elements (classes,
object and data properties, named individuals, a three-value data domain)
and random axioms of every kind the reduction handles, with an evaluator
written from the semantics, not from the reduction.
"""

from __future__ import annotations

import itertools
import random
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import entailment as en  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402
from tests.support.owl_functional import Anonymous, Entity, Expr, Literal  # noqa: E402

X = "http://x/"
CLASSES = [Entity("class", X + n) for n in "ABC"]
PROPS = [Entity("object_property", X + n) for n in "rst"]
DPROPS = [Entity("data_property", X + n) for n in "de"]
INDS = [Entity("named_individual", X + n) for n in "abc"]
THING, NOTHING = Entity("class", of.THING), Entity("class", of.NOTHING)
INTEGER = Entity("datatype", of.XSD + "integer")
VALUES = [Literal(str(k), of.XSD + "integer") for k in (1, 2, 3)]


class Model:
    def __init__(self, rng: random.Random):
        self.size = rng.randint(1, 3)
        dom = range(self.size)
        self.cls = {c: {x for x in dom if rng.random() < 0.5} for c in CLASSES}
        self.obj = {p: {(x, y) for x in dom for y in dom if rng.random() < 0.4} for p in PROPS}
        self.data = {d: {(x, v) for x in dom for v in VALUES if rng.random() < 0.3} for d in DPROPS}
        self.ind = {i: rng.randrange(self.size) for i in INDS}

    def pairs(self, p):
        if isinstance(p, Expr):
            assert p.name == "ObjectInverseOf"
            return {(y, x) for x, y in self.obj[p.args[0]]}
        return self.obj[p]

    def elem(self, i):
        return self.ind[i]

    def data_range(self, r):
        if isinstance(r, Entity):
            return set(VALUES)  # xsd:integer and rdfs:Literal alike over this data domain
        if r.name == "DataComplementOf":
            return set(VALUES) - self.data_range(r.args[0])
        if r.name == "DataOneOf":
            return set(r.args[0])
        raise AssertionError(r)

    def ext(self, c):
        dom = set(range(self.size))
        if c is None or c == THING:
            return dom
        if c == NOTHING:
            return set()
        if isinstance(c, Entity):
            return self.cls[c]
        n, a = c.name, c.args
        if n == "ObjectIntersectionOf":
            return set.intersection(*(self.ext(x) for x in a[0]))
        if n == "ObjectUnionOf":
            return set.union(*(self.ext(x) for x in a[0]))
        if n == "ObjectComplementOf":
            return dom - self.ext(a[0])
        if n == "ObjectOneOf":
            return {self.elem(i) for i in a[0]}
        succ = lambda p, x: {y for (s, y) in self.pairs(p) if s == x}  # noqa: E731
        if n == "ObjectSomeValuesFrom":
            return {x for x in dom if succ(a[0], x) & self.ext(a[1])}
        if n == "ObjectAllValuesFrom":
            return {x for x in dom if succ(a[0], x) <= self.ext(a[1])}
        if n == "ObjectHasValue":
            return {x for x in dom if self.elem(a[1]) in succ(a[0], x)}
        if n == "ObjectHasSelf":
            return {x for x in dom if x in succ(a[0], x)}
        if n in ("ObjectMinCardinality", "ObjectMaxCardinality", "ObjectExactCardinality"):
            count = {x: len(succ(a[1], x) & self.ext(a[2])) for x in dom}
            test = {"ObjectMinCardinality": lambda k: k >= a[0], "ObjectMaxCardinality": lambda k: k <= a[0],
                    "ObjectExactCardinality": lambda k: k == a[0]}[n]
            return {x for x in dom if test(count[x])}
        dvals = lambda d, x: {v for (s, v) in self.data[d] if s == x}  # noqa: E731
        if n == "DataSomeValuesFrom":
            return {x for x in dom if dvals(a[0][0], x) & self.data_range(a[1])}
        if n == "DataAllValuesFrom":
            return {x for x in dom if dvals(a[0][0], x) <= self.data_range(a[1])}
        if n == "DataMinCardinality":
            rng_ = self.data_range(a[2]) if a[2] is not None else set(VALUES)
            return {x for x in dom if len(dvals(a[1], x) & rng_) >= a[0]}
        raise AssertionError(c)

    def holds(self, ax):
        n, a = ax.name, ax.args
        dom = set(range(self.size))
        if n == "Declaration":
            return True
        if n == "SubClassOf":
            return self.ext(a[0]) <= self.ext(a[1])
        if n == "EquivalentClasses":
            return len({frozenset(self.ext(c)) for c in a[0]}) == 1
        if n == "DisjointClasses":
            return all(not (self.ext(x) & self.ext(y)) for x, y in itertools.combinations(a[0], 2))
        if n == "DisjointUnion":
            parts = [self.ext(c) for c in a[1]]
            return (self.ext(a[0]) == set().union(*parts)
                    and all(not (x & y) for x, y in itertools.combinations(parts, 2)))
        if n == "ClassAssertion":
            return self.elem(a[1]) in self.ext(a[0])
        if n == "ObjectPropertyAssertion":
            return (self.elem(a[1]), self.elem(a[2])) in self.pairs(a[0])
        if n == "NegativeObjectPropertyAssertion":
            return (self.elem(a[1]), self.elem(a[2])) not in self.pairs(a[0])
        if n == "DataPropertyAssertion":
            return (self.elem(a[1]), a[2]) in self.data[a[0]]
        if n == "NegativeDataPropertyAssertion":
            return (self.elem(a[1]), a[2]) not in self.data[a[0]]
        if n == "SameIndividual":
            return len({self.elem(i) for i in a[0]}) == 1
        if n == "DifferentIndividuals":
            return all(self.elem(x) != self.elem(y) for x, y in itertools.combinations(a[0], 2))
        if n == "SubObjectPropertyOf":
            if isinstance(a[0], Expr) and a[0].name == "ObjectPropertyChain":
                rel = {(x, x) for x in dom}
                for p in a[0].args[0]:
                    rel = {(x, z) for (x, y) in rel for (y2, z) in self.pairs(p) if y == y2}
            else:
                rel = self.pairs(a[0])
            return rel <= self.pairs(a[1])
        if n == "EquivalentObjectProperties":
            return len({frozenset(self.pairs(p)) for p in a[0]}) == 1
        if n == "DisjointObjectProperties":
            return all(not (self.pairs(p) & self.pairs(q)) for p, q in itertools.combinations(a[0], 2))
        if n == "InverseObjectProperties":
            return self.pairs(a[0]) == {(y, x) for x, y in self.pairs(a[1])}
        if n == "ObjectPropertyDomain":
            return {x for x, _ in self.pairs(a[0])} <= self.ext(a[1])
        if n == "ObjectPropertyRange":
            return {y for _, y in self.pairs(a[0])} <= self.ext(a[1])
        if n == "FunctionalObjectProperty":
            return all(len({y for s, y in self.pairs(a[0]) if s == x}) <= 1 for x in dom)
        if n == "InverseFunctionalObjectProperty":
            return all(len({s for s, y in self.pairs(a[0]) if y == x}) <= 1 for x in dom)
        if n == "ReflexiveObjectProperty":
            return all((x, x) in self.pairs(a[0]) for x in dom)
        if n == "IrreflexiveObjectProperty":
            return all((x, x) not in self.pairs(a[0]) for x in dom)
        if n == "SymmetricObjectProperty":
            return all((y, x) in self.pairs(a[0]) for x, y in self.pairs(a[0]))
        if n == "AsymmetricObjectProperty":
            return all((y, x) not in self.pairs(a[0]) for x, y in self.pairs(a[0]))
        if n == "TransitiveObjectProperty":
            r = self.pairs(a[0])
            return all((x, z) in r for x, y in r for y2, z in r if y == y2)
        if n == "DataPropertyDomain":
            return {x for x, _ in self.data[a[0]]} <= self.ext(a[1])
        if n == "DataPropertyRange":
            return {v for _, v in self.data[a[0]]} <= self.data_range(a[1])
        if n == "FunctionalDataProperty":
            return all(len({v for s, v in self.data[a[0]] if s == x}) <= 1 for x in dom)
        if n == "SubDataPropertyOf":
            return self.data[a[0]] <= self.data[a[1]]
        if n == "EquivalentDataProperties":
            return len({frozenset(self.data[d]) for d in a[0]}) == 1
        if n == "DisjointDataProperties":
            return all(not (self.data[d] & self.data[e]) for d, e in itertools.combinations(a[0], 2))
        if n == "HasKey":
            # A key speaks of named individuals; entailing one means it
            # holds for any individual a name may be given to, which over a
            # single interpretation is every element.
            inst = self.ext(a[0])
            named = dom
            same = lambda x, y: all(  # noqa: E731
                {z for s, z in self.pairs(p) if s == x} & {z for s, z in self.pairs(p) if s == y} & named
                for p in a[1])
            return all(x == y for x in inst & named for y in inst & named if same(x, y))
        raise AssertionError(ax)

    def check_holds(self, check):
        """Some choice of the check's fresh individuals and of the values
        of its fresh data properties satisfies it."""
        fresh = _fresh(check)
        individuals = sorted((e for e in fresh if e.kind == "named_individual"), key=lambda e: e.iri)
        properties = sorted((e for e in fresh if e.kind == "data_property"), key=lambda e: e.iri)
        pairs = [(x, v) for x in range(self.size) for v in VALUES]
        extensions = [{p for k, p in enumerate(pairs) if mask >> k & 1} for mask in range(1 << len(pairs))]
        saved_ind, saved_data = dict(self.ind), dict(self.data)
        try:
            for values in itertools.product(extensions, repeat=len(properties)):
                self.data.update(zip(properties, values))
                for choice in itertools.product(range(self.size), repeat=len(individuals)):
                    self.ind.update(zip(individuals, choice))
                    if all(self.holds(ax) for ax in check):
                        return True
            return False
        finally:
            self.ind, self.data = saved_ind, saved_data


def _fresh(check):
    found, stack = set(), list(check)
    while stack:
        v = stack.pop()
        if isinstance(v, Entity) and v.iri.startswith(en.FRESH_PREFIX):
            found.add(v)
        elif isinstance(v, Expr):
            stack.extend(v.args)
        elif isinstance(v, tuple):
            stack.extend(v)
    return found


def _individuals(value):
    out, stack = [], [value]
    while stack:
        v = stack.pop()
        if isinstance(v, Entity) and v.kind == "named_individual":
            out.append(v)
        elif isinstance(v, Expr):
            stack.extend(v.args)
        elif isinstance(v, tuple):
            stack.extend(v)
    return out


def random_class(rng, depth=2):
    if depth == 0 or rng.random() < 0.3:
        return rng.choice(CLASSES + [THING, NOTHING])
    p = rng.choice(PROPS + [Expr("ObjectInverseOf", (rng.choice(PROPS),))])
    kind = rng.randrange(10)
    sub = lambda: random_class(rng, depth - 1)  # noqa: E731
    if kind == 0:
        return Expr("ObjectIntersectionOf", ((sub(), sub()),))
    if kind == 1:
        return Expr("ObjectUnionOf", ((sub(), sub()),))
    if kind == 2:
        return Expr("ObjectComplementOf", (sub(),))
    if kind == 3:
        return Expr("ObjectSomeValuesFrom", (p, sub()))
    if kind == 4:
        return Expr("ObjectAllValuesFrom", (p, sub()))
    if kind == 5:
        return Expr("ObjectHasValue", (p, rng.choice(INDS)))
    if kind == 6:
        return Expr("ObjectMinCardinality", (rng.randint(0, 2), p, sub()))
    if kind == 7:
        return Expr("ObjectMaxCardinality", (rng.randint(0, 2), p, sub()))
    if kind == 8:
        return Expr("ObjectOneOf", (tuple(rng.sample(INDS, rng.randint(1, 2))),))
    return Expr("DataSomeValuesFrom", ((rng.choice(DPROPS),), Expr("DataOneOf", (tuple(rng.sample(VALUES, 2)),))))


def random_axiom(rng, kind):
    c = lambda: random_class(rng)  # noqa: E731
    p = lambda: rng.choice(PROPS + [Expr("ObjectInverseOf", (rng.choice(PROPS),))])  # noqa: E731
    i = lambda: rng.choice(INDS)  # noqa: E731
    several = lambda make: tuple(make() for _ in range(rng.randint(2, 3)))  # noqa: E731
    d = lambda: rng.choice(DPROPS)  # noqa: E731
    table = {
        "SubClassOf": lambda: (c(), c()), "EquivalentClasses": lambda: (several(c),),
        "DisjointClasses": lambda: (several(c),), "DisjointUnion": lambda: (rng.choice(CLASSES), several(c)),
        "ClassAssertion": lambda: (c(), i()), "ObjectPropertyAssertion": lambda: (p(), i(), i()),
        "NegativeObjectPropertyAssertion": lambda: (p(), i(), i()),
        "DataPropertyAssertion": lambda: (d(), i(), rng.choice(VALUES)),
        "NegativeDataPropertyAssertion": lambda: (d(), i(), rng.choice(VALUES)),
        "SameIndividual": lambda: (several(i),), "DifferentIndividuals": lambda: (several(i),),
        "SubObjectPropertyOf": lambda: (rng.choice([p(), Expr("ObjectPropertyChain", (several(p),))]), p()),
        "EquivalentObjectProperties": lambda: (several(p),), "DisjointObjectProperties": lambda: (several(p),),
        "InverseObjectProperties": lambda: (p(), p()), "ObjectPropertyDomain": lambda: (p(), c()),
        "ObjectPropertyRange": lambda: (p(), c()),
        **{k: lambda: (p(),) for k in ("FunctionalObjectProperty", "InverseFunctionalObjectProperty",
                                       "ReflexiveObjectProperty", "IrreflexiveObjectProperty",
                                       "SymmetricObjectProperty", "AsymmetricObjectProperty",
                                       "TransitiveObjectProperty")},
        "DataPropertyDomain": lambda: (d(), c()),
        "DataPropertyRange": lambda: (d(), rng.choice([INTEGER, Expr("DataOneOf", ((rng.choice(VALUES),),))])),
        "FunctionalDataProperty": lambda: (d(),),
        "SubDataPropertyOf": lambda: (d(), d()), "EquivalentDataProperties": lambda: (several(d),),
        "DisjointDataProperties": lambda: (several(d),),
        "HasKey": lambda: (c(), tuple(rng.sample(PROPS, rng.randint(1, 2))), ()),
    }
    return Expr(kind, table[kind]())


KINDS = ["SubClassOf", "EquivalentClasses", "DisjointClasses", "DisjointUnion", "ClassAssertion",
         "ObjectPropertyAssertion", "NegativeObjectPropertyAssertion", "DataPropertyAssertion",
         "NegativeDataPropertyAssertion", "SameIndividual", "DifferentIndividuals", "SubObjectPropertyOf",
         "EquivalentObjectProperties", "DisjointObjectProperties", "InverseObjectProperties",
         "ObjectPropertyDomain", "ObjectPropertyRange", "FunctionalObjectProperty",
         "InverseFunctionalObjectProperty", "ReflexiveObjectProperty", "IrreflexiveObjectProperty",
         "SymmetricObjectProperty", "AsymmetricObjectProperty", "TransitiveObjectProperty",
         "DataPropertyDomain", "DataPropertyRange", "FunctionalDataProperty", "SubDataPropertyOf",
         "EquivalentDataProperties", "DisjointDataProperties", "HasKey"]


@pytest.mark.parametrize("kind", KINDS)
def test_an_axiom_fails_exactly_where_a_check_holds(kind):
    rng = random.Random(f"reduction-{kind}")
    seen = set()
    for _ in range(150):
        model = Model(rng)
        axiom = random_axiom(rng, kind)
        reduction = en.reduce_axiom(axiom)
        assert reduction.checks is not None, reduction.reason
        for check in reduction.checks:
            # Every fresh entity is declared, nothing else is.
            assert {ax.args[0] for ax in check if ax.name == "Declaration"} == _fresh(check)
        holds = model.holds(axiom)
        seen.add(holds)
        assert holds == (not any(model.check_holds(c) for c in reduction.checks)), (axiom, reduction.checks)
    assert seen == {True, False}, "the random cases never exercised both answers"


@pytest.mark.parametrize("axiom,checks", [
    (Expr("Declaration", (CLASSES[0],)), 0),
    (Expr("AnnotationAssertion", (Entity("annotation_property", X + "n"), of.IRI(X + "A"),
                                  Literal("n", of.XSD + "string"))), 0),
    (Expr("EquivalentClasses", ((CLASSES[0], CLASSES[0]),)), 0),
    (Expr("EquivalentObjectProperties", ((PROPS[0], PROPS[0]),)), 0),
    (Expr("EquivalentDataProperties", ((DPROPS[0], DPROPS[0]),)), 0),
    (Expr("SameIndividual", ((INDS[0], INDS[0]),)), 0),
    (Expr("EquivalentClasses", ((CLASSES[0], CLASSES[1], CLASSES[2]),)), 3),
    (Expr("DifferentIndividuals", ((INDS[0], INDS[1], INDS[2]),)), 3),
])
def test_trivial_and_nary_axioms_have_as_many_checks_as_pairs(axiom, checks):
    assert len(en.reduce_axiom(axiom).checks) == checks


@pytest.mark.parametrize("axiom", [
    Expr("HasKey", (CLASSES[0], (), (DPROPS[0],))),
    Expr("ObjectPropertyAssertion", (PROPS[0], Anonymous("u"), Anonymous("v"))),
])
def test_axioms_without_reduction_say_why(axiom):
    reduction = en.reduce_axiom(axiom)
    assert reduction.checks is None and reduction.reason


def test_lone_anonymous_individuals_are_existential():
    onto = of.parse("Prefix(:=<http://x/>) Ontology(ClassAssertion(:A _:u) ObjectPropertyAssertion(:r :a _:v)"
                    " ClassAssertion(:B _:w) ObjectPropertyAssertion(:r _:w :a))")
    got = [r.checks for r in en.reduce_conclusion(onto)]
    r, a = Entity("object_property", X + "r"), Entity("named_individual", X + "a")
    assert got[0] == [[Expr("SubClassOf", (CLASSES[0], NOTHING))]]
    assert got[1] == [[Expr("ClassAssertion", (Expr("ObjectAllValuesFrom", (r, NOTHING)), a))]]
    # _:w is shared by two axioms: neither can be decided alone.
    assert got[2] is None and got[3] is None


def test_fresh_names_are_distinct_across_a_conclusion():
    onto = of.parse("Prefix(:=<http://x/>) Ontology(SubClassOf(:A :B) TransitiveObjectProperty(:r))")
    names = [d.args[0] for r in en.reduce_conclusion(onto) for c in r.checks for d in c if d.name == "Declaration"]
    assert len(names) == len(set(names)) == 4
