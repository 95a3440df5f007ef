"""Small OWL 2 ontologies as terms, written as encoded axioms and searched
by brute force for finite models.

Terms are tuples with a head word:

- class expressions: ("class", name), ("thing",), ("nothing",), ("and", c...),
  ("or", c...), ("not", c), ("some", r, c), ("all", r, c), ("min", n, r, c),
  ("max", n, r, c), ("exact", n, r, c), ("oneof", individual...),
  ("hasvalue", r, individual), ("self", r), ("dsome", p, range), ("dall", p, range),
  ("dhasvalue", p, literal), ("dmin", n, p, range), ("dmax", n, p, range),
  ("dexact", n, p, range); individuals: ("ind", name) or ("anon", scope32,
  key) (anonymous, written only, not searched);
- object property expressions: ("role", name), ("inv", name), ("toprole",)
  (owl:topObjectProperty, which relates every pair of elements) and
  ("bottomrole",) (owl:bottomObjectProperty, which relates none);
- data ranges: ("datatype", "integer" | "string"), ("dataoneof", literal...),
  ("restriction", "integer", (facet, int)...) with facets "minInclusive" and
  "maxInclusive", ("dnot", range), ("dand", range...), ("dor", range...); literals: ("int", value) or ("str", text);
- axioms: see :data:`AXIOM_TAGS` and :func:`write_axiom`.

:func:`find_model` grounds an ontology over domains of 1 to ``max_size``
elements (named individuals mapped onto them in every way up to renaming,
data values drawn from the ontology's literals and a few fresh ones) and
decides the ground formula with a DPLL search of our own. A model found is a
model of the ontology; none found means none of that size exists.
"""

from __future__ import annotations

import base64
import itertools
import re
import struct
from dataclasses import dataclass, field
from fractions import Fraction
from typing import Dict, Iterator, List, Optional, Sequence, Tuple

from . import encoded_docs as e

__all__ = ["IRI", "XSD", "declarations", "entities", "write_axiom", "axiom_writer", "find_model", "Model",
           "class_extension", "literal_value", "literal_values", "solve", "SearchGaveUp"]

IRI = "http://example.org/t#"
XSD = "http://www.w3.org/2001/XMLSchema#"

# Encoded node tags of the constructors used here.
T_INVERSE, T_CHAIN = 10, 11
T_FACET, T_DATA_AND, T_DATA_OR, T_DATA_NOT, T_DATA_ONE_OF, T_DATATYPE_RESTRICTION = 20, 21, 22, 23, 24, 25
T_AND, T_OR, T_NOT, T_ONE_OF, T_SOME, T_ALL, T_HAS_VALUE, T_SELF = 30, 31, 32, 33, 34, 35, 36, 37
T_MIN, T_MAX, T_EXACT = 38, 39, 40
T_DSOME, T_DALL, T_DHAS_VALUE = 41, 42, 43
T_DMIN, T_DMAX, T_DEXACT = 44, 45, 46
AXIOM_TAGS = {
    "declaration": 60, "subclass": 61, "equivalent": 62, "disjoint": 63, "disjointunion": 64,
    "subrole": 70, "equivroles": 71, "disjointroles": 72, "inverseroles": 73, "domain": 74, "range": 75, "functional": 76,
    "inversefunctional": 77, "reflexive": 78, "irreflexive": 79, "symmetric": 80, "asymmetric": 81,
    "transitive": 82, "datadomain": 93, "datarange": 94, "datafunctional": 95, "haskey": 101,
    "same": 110, "different": 111, "classassertion": 112, "roleassertion": 113,
    "negativeroleassertion": 114, "dataassertion": 115, "subdatarole": 90, "equivdataroles": 91,
    "disjointdataroles": 92, "negativedataassertion": 116,
}
OWL = "http://www.w3.org/2002/07/owl#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
FACETS = {name: XSD + name for name in ("minInclusive", "maxInclusive", "minExclusive", "maxExclusive", "length",
                                         "minLength", "maxLength", "pattern")}
# Datatypes outside the XML Schema namespace, by the local name terms use.
DATATYPE_IRIS = {"real": OWL + "real", "rational": OWL + "rational", "Literal": RDFS + "Literal",
                 "PlainLiteral": "http://www.w3.org/1999/02/22-rdf-syntax-ns#PlainLiteral"}
# The integer datatypes with their inclusive bounds (None: unbounded).
INTEGER_BOUNDS = {"integer": (None, None), "nonNegativeInteger": (0, None), "positiveInteger": (1, None),
                  "nonPositiveInteger": (None, 0), "negativeInteger": (None, -1), "long": (-2**63, 2**63 - 1),
                  "int": (-2**31, 2**31 - 1), "short": (-2**15, 2**15 - 1), "byte": (-128, 127),
                  "unsignedByte": (0, 255)}
NUMERIC_DATATYPES = ("real", "rational", "decimal") + tuple(INTEGER_BOUNDS)
# The IEEE datatypes by their struct codes: disjoint value spaces of bit
# patterns, -0 and +0 two values, the canonical NaN one value.
IEEE_FORMATS = {"float": ("f", "I", 0x7FC00000), "double": ("d", "Q", 0x7FF8000000000000)}
# Octet strings, ("bin", datatype, bytes): the two encodings are disjoint
# value spaces.
BINARY_DATATYPES = {"hexBinary": bytes.fromhex, "base64Binary": base64.b64decode}
# The string datatypes by the strings of their value spaces (over the ASCII
# strings models use). rdf:PlainLiteral also holds the strings with a
# language tag, ("lang", text, tag), which only models write.
STRING_DATATYPES = {
    "string": lambda t: True,
    "PlainLiteral": lambda t: True,
    "normalizedString": lambda t: not re.search(r"[\t\n\r]", t),
    "token": lambda t: not re.search(r"[\t\n\r]|^ | $|  ", t),
    "language": lambda t: re.fullmatch(r"[a-zA-Z]{1,8}(-[a-zA-Z0-9]{1,8})*", t) is not None,
    "NMTOKEN": lambda t: re.fullmatch(r"[A-Za-z0-9_:.\-]+", t) is not None,
    "Name": lambda t: re.fullmatch(r"[A-Za-z_:][A-Za-z0-9_:.\-]*", t) is not None,
    "NCName": lambda t: re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.\-]*", t) is not None,
}


# ---- entities -----------------------------------------------------------------------------

def _walk(term, out: Dict[str, set]) -> None:
    """Collects the entities a term names, by kind."""
    stack = [term]
    while stack:
        t = stack.pop()
        if not isinstance(t, tuple) or not t:
            continue
        head = t[0]
        if head == "class":
            out["class"].add(t[1])
        elif head in ("role", "inv"):
            out["object_property"].add(t[1])
        elif head == "ind":
            out["named_individual"].add(t[1])
        elif head in ("dataprop",):
            out["data_property"].add(t[1])
        elif head == "datatype":
            out["datatype"].add(t[1])
        elif head == "int":
            out["datatype"].add("integer")
        elif head == "str":
            out["datatype"].add("string")
        elif head == "restriction":
            out["datatype"].add(t[1])
        elif head == "lit":
            out["datatype"].add(t[2])
        stack.extend(x for x in t[1:] if isinstance(x, tuple))
        for x in t[1:]:
            if isinstance(x, list):
                stack.extend(x)


def entities(axioms: Sequence[tuple]) -> Dict[str, List[str]]:
    out: Dict[str, set] = {k: set() for k in ("class", "object_property", "data_property", "named_individual",
                                              "datatype")}
    for a in axioms:
        _walk(a, out)
    return {k: sorted(v) for k, v in out.items()}


def declarations(axioms: Sequence[tuple]) -> List[tuple]:
    """A declaration of every entity the axioms name (built-in datatypes
    need none)."""
    found = entities(axioms)
    return [("declaration", kind, name) for kind in ("class", "object_property", "data_property", "named_individual")
            for name in found[kind]]


# ---- writing ------------------------------------------------------------------------------

def _iri(kind: str, name: str) -> str:
    return DATATYPE_IRIS.get(name, XSD + name) if kind == "datatype" else IRI + name


def write_term(w: e.DocumentWriter, t: tuple) -> int:
    """The node of a class expression, property expression, data range,
    individual or literal. Terms nest only a few levels, so the writer
    recurses on the term itself (the test's own input)."""
    head = t[0]
    if head == "class":
        return w.entity("class", _iri("class", t[1]))
    if head == "thing":
        return w.entity("class", "http://www.w3.org/2002/07/owl#Thing")
    if head == "nothing":
        return w.entity("class", "http://www.w3.org/2002/07/owl#Nothing")
    if head == "role":
        return w.entity("object_property", _iri("role", t[1]))
    if head == "inv":
        return w.add(T_INVERSE, [w.node(w.entity("object_property", _iri("role", t[1])))])
    if head == "toprole":
        return w.entity("object_property", OWL + "topObjectProperty")
    if head == "bottomrole":
        return w.entity("object_property", OWL + "bottomObjectProperty")
    if head == "dataprop":
        return w.entity("data_property", _iri("dataprop", t[1]))
    if head == "ind":
        return w.entity("named_individual", _iri("ind", t[1]))
    if head == "anon":
        return w.anonymous_individual(t[1], t[2])
    if head == "datatype":
        return w.entity("datatype", _iri("datatype", t[1]))
    if head == "int":
        return w.literal(str(t[1]), w.entity("datatype", XSD + "integer"))
    if head == "str":
        return w.literal(t[1], w.entity("datatype", XSD + "string"))
    if head == "lit":
        return w.literal(t[1], w.entity("datatype", _iri("datatype", t[2])))
    if head in ("and", "or"):
        return w.add(T_AND if head == "and" else T_OR, [w.set([write_term(w, c) for c in t[1:]])])
    if head == "not":
        return w.add(T_NOT, [w.node(write_term(w, t[1]))])
    if head == "oneof":
        return w.add(T_ONE_OF, [w.set([write_term(w, c) for c in t[1:]])])
    if head in ("some", "all"):
        return w.add(T_SOME if head == "some" else T_ALL, [w.node(write_term(w, t[1])), w.node(write_term(w, t[2]))])
    if head == "hasvalue":
        return w.add(T_HAS_VALUE, [w.node(write_term(w, t[1])), w.node(write_term(w, t[2]))])
    if head == "self":
        return w.add(T_SELF, [w.node(write_term(w, t[1]))])
    if head in ("min", "max", "exact"):
        tag = {"min": T_MIN, "max": T_MAX, "exact": T_EXACT}[head]
        return w.add(tag, [w.integer(t[1]), w.node(write_term(w, t[2])), w.node(write_term(w, t[3]))])
    if head in ("dsome", "dall"):
        return w.add(T_DSOME if head == "dsome" else T_DALL,
                     [w.sequence([write_term(w, t[1])]), w.node(write_term(w, t[2]))])
    if head in ("dmin", "dmax", "dexact"):
        tag = {"dmin": T_DMIN, "dmax": T_DMAX, "dexact": T_DEXACT}[head]
        return w.add(tag, [w.integer(t[1]), w.node(write_term(w, t[2])), w.node(write_term(w, t[3]))])
    if head == "dnot":
        return w.add(T_DATA_NOT, [w.node(write_term(w, t[1]))])
    if head in ("dand", "dor"):
        return w.add(T_DATA_AND if head == "dand" else T_DATA_OR, [w.set([write_term(w, c) for c in t[1:]])])
    if head == "dhasvalue":
        return w.add(T_DHAS_VALUE, [w.node(write_term(w, t[1])), w.node(write_term(w, t[2]))])
    if head == "dataoneof":
        return w.add(T_DATA_ONE_OF, [w.set([write_term(w, c) for c in t[1:]])])
    if head == "restriction":
        facets = [w.add(T_FACET, [w.node(w.iri(FACETS[f])), w.node(write_term(w, _facet_literal(v)))])
                  for f, v in t[2:]]
        return w.add(T_DATATYPE_RESTRICTION, [w.node(w.entity("datatype", _iri("datatype", t[1]))), w.set(facets)])
    if head == "chain":
        return w.add(T_CHAIN, [w.sequence([write_term(w, r) for r in t[1:]])])
    raise ValueError(f"unknown term {t!r}")


def write_axiom(w: e.DocumentWriter, a: tuple) -> int:
    head = a[0]
    tag = AXIOM_TAGS[head]
    none = w.set([])
    if head == "declaration":
        kind, name = a[1], a[2]
        return w.add(tag, [w.node(w.entity(kind, _iri(kind, name))), none])
    if head in ("equivalent", "disjoint", "same", "different", "equivdataroles", "disjointdataroles", "equivroles",
                "disjointroles"):
        return w.add(tag, [w.set([write_term(w, x) for x in a[1:]]), none])
    if head == "disjointunion":
        return w.add(tag, [w.node(write_term(w, a[1])), w.set([write_term(w, x) for x in a[2:]]), none])
    if head == "haskey":
        return w.add(tag, [w.node(write_term(w, a[1])), w.set([write_term(w, r) for r in a[2]]),
                           w.set([write_term(w, p) for p in a[3]]), none])
    fields = [w.node(write_term(w, x)) for x in a[1:]]
    return w.add(tag, fields + [none])


def axiom_writer(a: tuple):
    """The axiom as the slice-program writer takes it."""
    return lambda w: (e.ROOT_AXIOM, write_axiom(w, a))


# ---- grounding ----------------------------------------------------------------------------

def _facet_literal(v) -> tuple:
    """A facet's value as a literal term (a bare int is an integer)."""
    return ("int", v) if isinstance(v, int) else v


def _number_value(q: Fraction) -> tuple:
    # One value for each number, whatever datatype wrote it: "1"^^integer
    # and "1.0"^^decimal are the same value.
    return ("int", int(q)) if q.denominator == 1 else ("num", q)


def literal_value(t: tuple) -> tuple:
    """The value of a literal term; values are ("int", n), ("num", q) for
    a number that is no integer, ("str", text) and ("bool", b), and are
    their own values."""
    head = t[0]
    if head in ("str", "num", "bool", "lang", "ieee", "bin", "uri"):
        return t
    if head == "int":
        return ("int", int(t[1]))
    if head == "lit":
        lexical, datatype = t[1], t[2]
        if datatype in NUMERIC_DATATYPES:
            return _number_value(Fraction(lexical))
        if datatype == "boolean":
            return ("bool", lexical in ("true", "1"))
        if datatype in IEEE_FORMATS:
            return ieee_value(datatype, float(lexical.replace("INF", "inf")))
        if datatype in BINARY_DATATYPES:
            return ("bin", datatype, BINARY_DATATYPES[datatype](lexical))
        if datatype == "anyURI":
            return ("uri", lexical)
        if datatype in STRING_DATATYPES:
            return ("str", lexical)
    raise ValueError(f"no value for literal {t!r}")


def literal_values(axioms: Sequence[tuple]) -> set:
    """The values of every literal the axioms write, facet values included."""
    out = set()
    stack = list(axioms)
    while stack:
        t = stack.pop()
        if not isinstance(t, tuple) or not t:
            continue
        if t[0] in ("int", "str", "lit"):
            out.add(literal_value(t))
        elif t[0] == "restriction":
            out.update(literal_value(_facet_literal(bound)) for _, bound in t[2:])
        else:
            stack.extend(t[1:])
    return out


def ieee_value(datatype: str, x: float) -> tuple:
    """The value of the IEEE datatype nearest to `x` (exact for the values
    written here), NaN as the canonical NaN."""
    code, word, nan = IEEE_FORMATS[datatype]
    bits = nan if x != x else struct.unpack(">" + word, struct.pack(">" + code, x))[0]
    return ("ieee", datatype, bits)


def _ieee_float(v: tuple) -> float:
    code, word, _ = IEEE_FORMATS[v[1]]
    return struct.unpack(">" + code, struct.pack(">" + word, v[2]))[0]


def _ieee_width(datatype: str) -> int:
    return 32 if datatype == "float" else 64


def ieee_step(v: tuple, steps: int) -> Optional[tuple]:
    """The value `steps` places after a non-NaN value in numeric order (-0
    just before +0), or none past either infinity."""
    w = _ieee_width(v[1])
    top, mask = 1 << (w - 1), (1 << w) - 1
    bits = v[2]
    rank = (~bits & mask) if bits & top else bits | top
    rank += steps
    if not 0 <= rank <= mask:
        return None
    bits = rank & ~top if rank & top else ~rank & mask
    out = ("ieee", v[1], bits)
    x = _ieee_float(out)
    return None if x != x else out


def _number_of(v: tuple) -> Optional[Fraction]:
    if v[0] == "int":
        return Fraction(v[1])
    return v[1] if v[0] == "num" else None


def _is_decimal(q: Fraction) -> bool:
    d = q.denominator
    for p in (2, 5):
        while d % p == 0:
            d //= p
    return d == 1


def in_datatype(name: str, v: tuple) -> bool:
    """Whether the value is in the datatype's value space (every value
    named here is rational, so owl:real and owl:rational hold the same)."""
    if name == "Literal":
        return True
    if name == "PlainLiteral":
        return v[0] in ("str", "lang")
    if name in STRING_DATATYPES:
        return v[0] == "str" and STRING_DATATYPES[name](v[1])
    if name == "boolean":
        return v[0] == "bool"
    if name in IEEE_FORMATS:
        return v[0] == "ieee" and v[1] == name
    if name in BINARY_DATATYPES:
        return v[0] == "bin" and v[1] == name
    if name == "anyURI":
        return v[0] == "uri"
    q = _number_of(v)
    if q is None:
        return False
    if name in ("real", "rational"):
        return True
    if name == "decimal":
        return _is_decimal(q)
    low, high = INTEGER_BOUNDS[name]
    return q.denominator == 1 and (low is None or q >= low) and (high is None or q <= high)


_NUMERIC_FACETS = ("minInclusive", "maxInclusive", "minExclusive", "maxExclusive")
# Over integers each bound has a twin of the other strictness: at least k is
# more than k - 1.
_INTEGER_FACET_TWINS = {"minInclusive": ("minExclusive", -1), "maxInclusive": ("maxExclusive", 1),
                        "minExclusive": ("minInclusive", 1), "maxExclusive": ("maxInclusive", -1)}


def _facet_holds(facet: str, bound, v: tuple) -> bool:
    b = literal_value(_facet_literal(bound))
    if facet in ("length", "minLength", "maxLength"):
        n = len(v[2]) if v[0] == "bin" else len(v[1])
        return n == b[1] if facet == "length" else n >= b[1] if facet == "minLength" else n <= b[1]
    if facet == "pattern":
        return re.fullmatch(b[1], v[1]) is not None
    if v[0] == "ieee":
        # Numeric order, where -0 and +0 compare equal and NaN compares
        # with nothing.
        q, limit = _ieee_float(v), _ieee_float(b)
    else:
        q, limit = _number_of(v), _number_of(b)
    return {"minInclusive": q >= limit, "maxInclusive": q <= limit, "minExclusive": q > limit,
            "maxExclusive": q < limit}[facet]


def _in_range(r: tuple, v: tuple) -> bool:
    head = r[0]
    if head == "datatype":
        return in_datatype(r[1], v)
    if head == "dataoneof":
        return any(literal_value(x) == v for x in r[1:])
    if head == "dnot":
        return not _in_range(r[1], v)
    if head == "dand":
        return all(_in_range(x, v) for x in r[1:])
    if head == "dor":
        return any(_in_range(x, v) for x in r[1:])
    if head == "restriction":
        return in_datatype(r[1], v) and all(_facet_holds(f, bound, v) for f, bound in r[2:])
    raise ValueError(f"unknown data range {r!r}")


class Cnf:
    """Clauses over integer literals, with Tseitin definitions."""

    def __init__(self) -> None:
        self.count = 0
        self.clauses: List[List[int]] = []
        self.names: Dict[tuple, int] = {}
        self.true = self.var(("true",))
        self.clauses.append([self.true])

    def var(self, name: tuple) -> int:
        v = self.names.get(name)
        if v is None:
            self.count += 1
            v = self.names[name] = self.count
        return v

    def conj(self, lits: Sequence[int]) -> int:
        lits = list(lits)
        if not lits:
            return self.true
        if len(lits) == 1:
            return lits[0]
        self.count += 1
        x = self.count
        for lit in lits:
            self.clauses.append([-x, lit])
        self.clauses.append([x] + [-lit for lit in lits])
        return x

    def disj(self, lits: Sequence[int]) -> int:
        return -self.conj([-lit for lit in lits])

    def at_least(self, lits: Sequence[int], m: int) -> int:
        """The literal of "at least m of lits", as a sequential counter:
        linear in len(lits) for the small m counts ask for, where the
        disjunction over every m-subset grows as its binomial."""
        if m <= 0:
            return self.true
        if len(lits) < m:
            return -self.true
        # below[j]: at least j of the literals seen so far.
        below = [self.true] + [-self.true] * m
        for lit in lits:
            below = [self.true] + [self.disj([below[j], self.conj([lit, below[j - 1]])]) for j in range(1, m + 1)]
        return below[m]


@dataclass
class Grounding:
    size: int
    individuals: Dict[str, int]
    values: List[tuple]
    cnf: Cnf = field(default_factory=Cnf)

    def cls(self, name: str, x: int) -> int:
        return self.cnf.var(("class", name, x))

    def role(self, r: tuple, x: int, y: int) -> int:
        if r[0] == "toprole":
            return self.cnf.true
        if r[0] == "bottomrole":
            return -self.cnf.true
        if r[0] == "inv":
            x, y = y, x
        return self.cnf.var(("role", r[1], x, y))

    def data(self, p: tuple, x: int, v: int) -> int:
        return self.cnf.var(("data", p[1], x, v))

    def member(self, c: tuple, x: int) -> int:
        """The literal of "x is in c"; no input-driven depth beyond the
        test's own small terms."""
        cnf, n = self.cnf, self.size
        head = c[0]
        if head == "class":
            return self.cls(c[1], x)
        if head == "thing":
            return cnf.true
        if head == "nothing":
            return -cnf.true
        if head == "and":
            return cnf.conj([self.member(d, x) for d in c[1:]])
        if head == "or":
            return cnf.disj([self.member(d, x) for d in c[1:]])
        if head == "not":
            return -self.member(c[1], x)
        if head == "oneof":
            return cnf.true if any(self.individuals[i[1]] == x for i in c[1:]) else -cnf.true
        if head == "some":
            return cnf.disj([cnf.conj([self.role(c[1], x, y), self.member(c[2], y)]) for y in range(n)])
        if head == "all":
            return cnf.conj([cnf.disj([-self.role(c[1], x, y), self.member(c[2], y)]) for y in range(n)])
        if head == "hasvalue":
            return self.role(c[1], x, self.individuals[c[2][1]])
        if head == "self":
            return self.role(c[1], x, x)
        if head in ("min", "max", "exact"):
            k, r, d = c[1], c[2], c[3]

            def at_least(m: int) -> int:
                if m == 0:
                    return cnf.true
                return cnf.disj([cnf.conj([lit for y in ys for lit in (self.role(r, x, y), self.member(d, y))])
                                 for ys in itertools.combinations(range(n), m)])
            if head == "min":
                return at_least(k)
            if head == "max":
                return -at_least(k + 1)
            return cnf.conj([at_least(k), -at_least(k + 1)])
        if head == "dsome":
            return cnf.disj([self.data(c[1], x, v) for v, value in enumerate(self.values) if _in_range(c[2], value)])
        if head == "dall":
            return cnf.conj([-self.data(c[1], x, v) for v, value in enumerate(self.values)
                             if not _in_range(c[2], value)])
        if head in ("dmin", "dmax", "dexact"):
            k, p, r = c[1], c[2], c[3]
            fitting = [self.data(p, x, v) for v, value in enumerate(self.values) if _in_range(r, value)]

            def values_at_least(m: int) -> int:
                return cnf.at_least(fitting, m)
            if head == "dmin":
                return values_at_least(k)
            if head == "dmax":
                return -values_at_least(k + 1)
            return cnf.conj([values_at_least(k), -values_at_least(k + 1)])
        if head == "dhasvalue":
            return self.data(c[1], x, self.values.index(literal_value(c[2])))
        raise ValueError(f"unknown class expression {c!r}")

    def require(self, lit: int) -> None:
        self.cnf.clauses.append([lit])

    def axiom(self, a: tuple) -> None:
        n, head = self.size, a[0]
        every = range(n)
        if head == "declaration":
            return
        if head == "subclass":
            for x in every:
                self.require(self.cnf.disj([-self.member(a[1], x), self.member(a[2], x)]))
        elif head == "equivalent":
            for c, d in itertools.combinations(a[1:], 2):
                for x in every:
                    p, q = self.member(c, x), self.member(d, x)
                    self.cnf.clauses += [[-p, q], [p, -q]]
        elif head == "disjoint":
            for c, d in itertools.combinations(a[1:], 2):
                for x in every:
                    self.cnf.clauses.append([-self.member(c, x), -self.member(d, x)])
        elif head == "disjointunion":
            self.axiom(("equivalent", a[1], ("or",) + tuple(a[2:])))
            self.axiom(("disjoint",) + tuple(a[2:]))
        elif head == "subrole":
            sub, sup = a[1], a[2]
            if sub[0] == "chain":
                links = sub[1:]
                for path in itertools.product(every, repeat=len(links) + 1):
                    body = [-self.role(r, path[i], path[i + 1]) for i, r in enumerate(links)]
                    self.cnf.clauses.append(body + [self.role(sup, path[0], path[-1])])
            else:
                for x, y in itertools.product(every, every):
                    self.cnf.clauses.append([-self.role(sub, x, y), self.role(sup, x, y)])
        elif head in ("equivroles", "disjointroles"):
            for r, s in itertools.combinations(a[1:], 2):
                for x, y in itertools.product(every, every):
                    p, q = self.role(r, x, y), self.role(s, x, y)
                    self.cnf.clauses += [[-p, -q]] if head == "disjointroles" else [[-p, q], [p, -q]]
        elif head == "inverseroles":
            for x, y in itertools.product(every, every):
                p, q = self.role(a[1], x, y), self.role(a[2], y, x)
                self.cnf.clauses += [[-p, q], [p, -q]]
        elif head == "transitive":
            self.axiom(("subrole", ("chain", a[1], a[1]), a[1]))
        elif head in ("domain", "range"):
            for x, y in itertools.product(every, every):
                at = x if head == "domain" else y
                self.cnf.clauses.append([-self.role(a[1], x, y), self.member(a[2], at)])
        elif head in ("functional", "inversefunctional"):
            for x in every:
                for y, z in itertools.combinations(every, 2):
                    if head == "functional":
                        self.cnf.clauses.append([-self.role(a[1], x, y), -self.role(a[1], x, z)])
                    else:
                        self.cnf.clauses.append([-self.role(a[1], y, x), -self.role(a[1], z, x)])
        elif head == "reflexive":
            for x in every:
                self.require(self.role(a[1], x, x))
        elif head == "irreflexive":
            for x in every:
                self.require(-self.role(a[1], x, x))
        elif head in ("symmetric", "asymmetric"):
            for x, y in itertools.product(every, every):
                sign = 1 if head == "symmetric" else -1
                self.cnf.clauses.append([-self.role(a[1], x, y), sign * self.role(a[1], y, x)])
        elif head == "datadomain":
            for x in every:
                for v in range(len(self.values)):
                    self.cnf.clauses.append([-self.data(a[1], x, v), self.member(a[2], x)])
        elif head == "datarange":
            for x in every:
                for v, value in enumerate(self.values):
                    if not _in_range(a[2], value):
                        self.require(-self.data(a[1], x, v))
        elif head in ("subdatarole", "equivdataroles", "disjointdataroles"):
            pairs = [(a[1], a[2])] if head == "subdatarole" else list(itertools.combinations(a[1:], 2))
            for p, q in pairs:
                for x in every:
                    for v in range(len(self.values)):
                        dp, dq = self.data(p, x, v), self.data(q, x, v)
                        if head == "disjointdataroles":
                            self.cnf.clauses.append([-dp, -dq])
                        else:
                            self.cnf.clauses.append([-dp, dq])
                            if head == "equivdataroles":
                                self.cnf.clauses.append([dp, -dq])
        elif head == "negativedataassertion":
            self.require(-self.data(a[1], self.individuals[a[2][1]], self.values.index(literal_value(a[3]))))
        elif head == "datafunctional":
            for x in every:
                for v, u in itertools.combinations(range(len(self.values)), 2):
                    self.cnf.clauses.append([-self.data(a[1], x, v), -self.data(a[1], x, u)])
        elif head == "haskey":
            named = sorted(set(self.individuals.values()))
            for x, y in itertools.combinations(named, 2):
                shared = [self.cnf.disj([self.cnf.conj([self.role(r, x, z), self.role(r, y, z)]) for z in named])
                          for r in a[2]]
                shared += [self.cnf.disj([self.cnf.conj([self.data(p, x, v), self.data(p, y, v)])
                                          for v in range(len(self.values))]) for p in a[3]]
                self.cnf.clauses.append([-self.member(a[1], x), -self.member(a[1], y)] + [-s for s in shared])
        elif head == "same":
            if len({self.individuals[i[1]] for i in a[1:]}) > 1:
                self.require(-self.cnf.true)
        elif head == "different":
            if len({self.individuals[i[1]] for i in a[1:]}) < len(a) - 1:
                self.require(-self.cnf.true)
        elif head == "classassertion":
            self.require(self.member(a[1], self.individuals[a[2][1]]))
        elif head in ("roleassertion", "negativeroleassertion"):
            lit = self.role(a[1], self.individuals[a[2][1]], self.individuals[a[3][1]])
            self.require(lit if head == "roleassertion" else -lit)
        elif head == "dataassertion":
            self.require(self.data(a[1], self.individuals[a[2][1]], self.values.index(literal_value(a[3]))))
        else:
            raise ValueError(f"unknown axiom {a!r}")


# ---- the search ---------------------------------------------------------------------------

class SearchGaveUp(Exception):
    """The search spent its decisions without an answer either way."""


def solve(clauses: List[List[int]], count: int, decisions_left: Optional[int] = None) -> Optional[List[bool]]:
    """DPLL with unit propagation over occurrence lists; an explicit stack
    of (trail length, literal to try next). With `decisions_left`, the
    search raises :class:`SearchGaveUp` after that many decisions."""
    value: List[Optional[bool]] = [None] * (count + 1)
    occurs: Dict[int, List[int]] = {}
    for i, clause in enumerate(clauses):
        for lit in clause:
            occurs.setdefault(-lit, []).append(i)
    trail: List[int] = []

    def assign(lit: int) -> bool:
        """Sets lit true and propagates; False on a conflict."""
        queue = [lit]
        while queue:
            lit = queue.pop()
            v = value[abs(lit)]
            if v is not None:
                if v != (lit > 0):
                    return False
                continue
            value[abs(lit)] = lit > 0
            trail.append(abs(lit))
            for ci in occurs.get(lit, ()):
                unassigned = None
                count_open = 0
                satisfied = False
                for other in clauses[ci]:
                    ov = value[abs(other)]
                    if ov is None:
                        count_open += 1
                        unassigned = other
                    elif ov == (other > 0):
                        satisfied = True
                        break
                if satisfied:
                    continue
                if count_open == 0:
                    return False
                if count_open == 1:
                    queue.append(unassigned)
        return True

    def undo(length: int) -> None:
        while len(trail) > length:
            value[trail.pop()] = None

    if any(not c for c in clauses):
        return None
    for clause in clauses:
        if len(clause) == 1 and not assign(clause[0]):
            return None
    # (trail length before, literal, second branch, first clause open then)
    decisions: List[Tuple[int, int, bool, int]] = []
    # Clauses before `start` are satisfied: a branch only adds values, and a
    # backtrack returns to the values (and the start) of a decision.
    start = 0
    while True:
        # Branch on a literal of the first clause not yet satisfied.
        choice = None
        while start < len(clauses):
            clause = clauses[start]
            if any(value[abs(l)] == (l > 0) for l in clause):
                start += 1
                continue
            choice = next(l for l in clause if value[abs(l)] is None)
            break
        if choice is None:
            # Every clause is satisfied; the variables left free are false.
            return [bool(v) for v in value]
        if decisions_left is not None:
            if decisions_left == 0:
                raise SearchGaveUp()
            decisions_left -= 1
        mark = len(trail)
        decisions.append((mark, choice, False, start))
        if assign(choice):
            continue
        while decisions:
            mark, lit, second, start = decisions.pop()
            undo(mark)
            if second:
                continue
            if assign(-lit):
                decisions.append((mark, -lit, True, start))
                break
            undo(mark)
        else:
            return None


@dataclass
class Model:
    size: int
    individuals: Dict[str, int]
    values: List[tuple]
    classes: Dict[str, set]
    roles: Dict[str, set]
    data: Dict[str, set]

    def holds(self, c: tuple, x: int) -> bool:
        return x in class_extension(self, c)


def class_extension(m: Model, c: tuple) -> set:
    head, everything = c[0], set(range(m.size))
    if head == "class":
        return set(m.classes.get(c[1], set()))
    if head == "thing":
        return everything
    if head == "nothing":
        return set()
    if head == "and":
        out = everything
        for d in c[1:]:
            out = out & class_extension(m, d)
        return out
    if head == "or":
        out = set()
        for d in c[1:]:
            out |= class_extension(m, d)
        return out
    if head == "not":
        return everything - class_extension(m, c[1])
    raise ValueError(f"class_extension covers Boolean terms only, not {c!r}")


def _individual_maps(names: List[str], limit: int) -> Iterator[Dict[str, int]]:
    """Every map of the names onto elements 0..k-1 up to renaming
    (restricted growth strings), k at most `limit`."""
    if not names:
        yield {}
        return
    stack = [[0]]
    while stack:
        seq = stack.pop()
        if len(seq) == len(names):
            yield dict(zip(names, seq))
            continue
        top = max(seq) + 1
        for v in range(min(top, limit - 1), -1, -1):
            stack.append(seq + [v])


# Values beside the ontology's own literals that a model may use.
DEFAULT_FRESH_VALUES = (("int", -7), ("int", 1000), ("str", "fresh"))


def find_model(axioms: Sequence[tuple], max_size: int = 4,
               fresh_values: Sequence[tuple] = DEFAULT_FRESH_VALUES,
               decisions: Optional[int] = None) -> Optional[Model]:
    """A model of the axioms, or none; with `decisions`, each search of one
    size and map of the individuals raises :class:`SearchGaveUp` after that
    many decisions."""
    found = entities(axioms)
    literals: List[tuple] = []
    stack = list(axioms)
    dense = any(name in ("decimal", "rational", "real", "Literal") for name in found["datatype"])
    while stack:
        t = stack.pop()
        if isinstance(t, tuple) and t and t[0] in ("int", "str", "lit"):
            v = literal_value(t)
            if v not in literals:
                literals.append(v)
        elif isinstance(t, tuple) and t and t[0] == "restriction":
            # A numeric bound and the numbers beside it, so that a range
            # of inclusive or exclusive bounds meets its every integer and
            # a dense one a few numbers within.
            for facet, bound in t[2:]:
                b = literal_value(_facet_literal(bound))
                if b[0] == "ieee":
                    # Two values on either side: a range of a few IEEE
                    # values is counted through them.
                    near = [ieee_step(b, k) for k in range(-2, 3)] if _ieee_float(b) == _ieee_float(b) else [b]
                    literals.extend(v for v in near if v is not None and v not in literals)
                    continue
                q = _number_of(b)
                if q is None or facet not in _NUMERIC_FACETS:
                    continue
                steps = (-1, 0, 1) + ((Fraction(-1, 2), Fraction(1, 2), Fraction(-1, 3), Fraction(1, 3), Fraction(1, 4))
                                      if dense else ())
                literals.extend(v for v in (_number_value(q + step) for step in steps) if v not in literals)
        elif isinstance(t, tuple):
            stack.extend(x for x in t if isinstance(x, (tuple, list)))
        elif isinstance(t, list):
            stack.extend(t)
    values = sorted(set(literals) | set(fresh_values))
    names = found["named_individual"]
    for size in range(1, max_size + 1):
        for individuals in _individual_maps(names, size):
            g = Grounding(size, individuals, values)
            for a in axioms:
                g.axiom(a)
            assignment = solve(g.cnf.clauses, g.cnf.count, decisions)
            if assignment is None:
                continue
            classes = {c: {x for x in range(size) if assignment[g.cnf.names.get(("class", c, x), 0)]
                           and ("class", c, x) in g.cnf.names} for c in found["class"]}
            roles = {r: {(x, y) for x in range(size) for y in range(size)
                         if ("role", r, x, y) in g.cnf.names and assignment[g.cnf.names[("role", r, x, y)]]}
                     for r in found["object_property"]}
            data = {p: {(x, values[v]) for x in range(size) for v in range(len(values))
                        if ("data", p, x, v) in g.cnf.names and assignment[g.cnf.names[("data", p, x, v)]]}
                    for p in found["data_property"]}
            return Model(size, individuals, values, classes, roles, data)
    return None


# ---- random ontologies --------------------------------------------------------------------

def _unordered(t):
    """A class expression with the operands of its sets unordered, as the
    writer compares them."""
    if isinstance(t, tuple) and t and t[0] in ("and", "or", "oneof", "dand", "dor", "dataoneof"):
        return (t[0], frozenset(_unordered(x) for x in t[1:]))
    if isinstance(t, tuple):
        return tuple(_unordered(x) for x in t)
    return t


def random_ontology(seed: int, classes: int = 3, roles: int = 2, individuals: int = 3,
                    axioms: int = 6, wide: bool = False, datatypes: bool = False, top: bool = False,
                    more_roles: bool = False) -> List[tuple]:
    """A small random ontology: Boolean class expressions, nominals,
    existential, universal and cardinality restrictions up to 2, inverse
    roles, chains and role characteristics, one data property with simple
    integer ranges, assertions.

    `wide` also draws universal, value and counting restrictions on the data
    property, disjoint unions, keys, reflexive roles, data-property domains
    and same and different individuals; without it the draws are those the
    tests were tuned on. `datatypes` draws the data ranges and literals from
    the wider datatype map (:func:`random_datatype_range`,
    :func:`random_literal`). `top` puts owl:topObjectProperty in place of
    some roles where the profile lets a role that is not simple stand
    (quantifiers, values, domains and ranges, assertions) and includes it
    in some roles, drawn from a stream of its own so that the ontology is
    otherwise the same.
    `more_roles`, from another stream of its own, adds self restrictions,
    owl:bottomObjectProperty in place of some roles, and equivalent and
    disjoint object properties."""
    import random as _random
    rng = _random.Random(seed)
    top_rng = _random.Random(seed * 7919 + 17)
    more_rng = _random.Random(seed * 104729 + 29)
    cs = [("class", n) for n in "ABCDE"[:classes]]
    rs = [("role", n) for n in "rst"[:roles]]
    inds = [("ind", n) for n in "abcd"[:individuals]]
    p = ("dataprop", "p")

    def or_builtin(r):
        if more_roles and more_rng.random() < 0.1:
            return ("bottomrole",)
        return ("toprole",) if top and top_rng.random() < 0.3 else r

    def role():
        r = rng.choice(rs)
        return ("inv", r[1]) if rng.random() < 0.25 else r

    def literal():
        return random_literal(rng) if datatypes else ("int", rng.randint(0, 4))

    def data_range():
        if datatypes:
            return random_datatype_range(rng)
        k = rng.randint(0, 3)
        return rng.choice([("datatype", "integer"), ("restriction", "integer", ("minInclusive", k)),
                           ("restriction", "integer", ("maxInclusive", k)), ("dataoneof", ("int", k), ("int", k + 1))])

    def expr(depth: int = 0):
        if more_roles and more_rng.random() < 0.08:
            return ("self", more_rng.choice(rs))
        if depth >= 2 or rng.random() < 0.35:
            return rng.choice(cs)
        kind = rng.choice(["and", "or", "not", "some", "all", "min", "max", "exact", "oneof", "hasvalue", "dsome"]
                          + (["dall", "dhasvalue", "dmin", "dmax"] if wide else []))
        if kind in ("and", "or"):
            # Two distinct operands: the profile asks for at least two, and
            # the writer keeps one of two that differ only in the order of
            # their own operands.
            first, second = expr(depth + 1), expr(depth + 1)
            while _unordered(second) == _unordered(first):
                second = expr(depth + 1)
            return (kind, first, second)
        if kind == "not":
            return ("not", expr(depth + 1))
        if kind in ("some", "all"):
            return (kind, or_builtin(role()), expr(depth + 1))
        if kind in ("min", "max", "exact"):
            # Cardinalities over simple roles only: no chains or transitivity
            # are generated in the same ontology (see below).
            return (kind, rng.randint(1, 2), role(), expr(depth + 1))
        if kind == "oneof":
            return ("oneof",) + tuple(rng.sample(inds, rng.randint(1, 2)))
        if kind == "hasvalue":
            return ("hasvalue", or_builtin(role()), rng.choice(inds))
        if kind == "dall":
            return ("dall", p, data_range())
        if kind == "dhasvalue":
            return ("dhasvalue", p, literal())
        if kind in ("dmin", "dmax"):
            return (kind, rng.randint(1, 2), p, data_range())
        return ("dsome", p, data_range())

    out: List[tuple] = []
    complex_roles = rng.random() < 0.3
    for _ in range(axioms):
        kind = rng.choice(["subclass", "subclass", "equivalent", "disjoint", "classassertion", "classassertion",
                           "roleassertion", "dataassertion", "role"]
                          + (["disjointunion", "haskey", "individuals"] if wide else []))
        if kind == "subclass":
            out.append(("subclass", expr(), expr()))
        elif kind == "equivalent":
            named, other = rng.choice(cs), expr()
            if other != named:
                out.append(("equivalent", named, other))
        elif kind == "disjoint":
            a, b = rng.sample(cs, 2)
            out.append(("disjoint", a, b))
        elif kind == "classassertion":
            out.append(("classassertion", expr(), rng.choice(inds)))
        elif kind == "roleassertion":
            out.append((rng.choice(["roleassertion", "roleassertion", "negativeroleassertion"]),
                        or_builtin(rng.choice(rs)), rng.choice(inds), rng.choice(inds)))
        elif kind == "dataassertion":
            out.append(("dataassertion", p, rng.choice(inds), literal()))
        elif kind == "disjointunion":
            if len(cs) >= 3:
                named, *parts = rng.sample(cs, 3)
                out.append(("disjointunion", named, *parts))
        elif kind == "haskey":
            keys = rng.sample(rs, rng.randint(0, min(1, len(rs))))
            out.append(("haskey", rng.choice(cs + [expr()]), keys, [p] if not keys or rng.random() < 0.5 else []))
        elif kind == "individuals":
            if len(inds) >= 2:
                out.append((rng.choice(["same", "different"]),) + tuple(rng.sample(inds, 2)))
        else:
            r, s = rng.sample(rs, 2) if len(rs) > 1 else (rs[0], rs[0])
            choices = [("inverseroles", r, s), ("symmetric", r), ("domain", or_builtin(r), rng.choice(cs)),
                       ("range", or_builtin(r), rng.choice(cs)), ("subrole", r, s), ("datarange", p, data_range()),
                       ("datafunctional", p)]
            if wide:
                choices += [("reflexive", r), ("datadomain", p, rng.choice(cs))]
            if complex_roles:
                choices += [("transitive", r), ("subrole", ("chain", r, s), r)]
            else:
                choices += [("functional", r), ("inversefunctional", r), ("irreflexive", r), ("asymmetric", r)]
            out.append(rng.choice(choices))
        if top and top_rng.random() < 0.04:
            out.append(("subrole", ("toprole",), top_rng.choice(rs)))
        if more_roles and more_rng.random() < 0.25:
            pair = tuple(more_rng.sample(rs, 2)) if len(rs) > 1 else (rs[0], ("inv", rs[0][1]))
            out.append((more_rng.choice(["equivroles", "disjointroles"]),) + pair)
    if complex_roles:
        # Number restrictions, self restrictions and disjoint properties need
        # simple roles: keep them out.
        out = [a for a in out
               if not any(h in repr(a) for h in ("'min'", "'max'", "'exact'", "'self'", "'disjointroles'"))]
    return out


# Each constructor's dual: De Morgan's for the Booleans, the other
# quantifier, the other bound of a count.
_DUAL = {"and": "or", "or": "and", "dand": "dor", "dor": "dand", "some": "all", "all": "some",
         "dsome": "dall", "dall": "dsome", "min": "max", "max": "min", "dmin": "dmax", "dmax": "dmin"}


def rewrite_equivalently(axioms: Sequence[tuple], seed: int) -> List[tuple]:
    """The axioms written otherwise with the same meaning: double negations,
    De Morgan, a negated quantifier or count turned into its dual, an exact
    count split in two, values and nominals as quantifiers, operands
    swapped, subclass axioms as their contrapositives, domains, ranges and
    functionality as subclass axioms, data ranges by De Morgan, role axioms
    over the inverses and role assertions reversed. The compiler normalises many of these
    forms to one key, so answers that differ between the two ontologies, or
    a compile that fails on either, are faults."""
    import random as _random
    rng = _random.Random(seed)

    def neg(c):
        return c[1] if c[0] == "not" and rng.random() < 0.5 else ("not", c)

    def count_dual(head, n):
        # The count that holds exactly where (head, n) fails: not at least n
        # is at most n - 1, not at most n is at least n + 1.
        if head in ("min", "dmin"):
            return (_DUAL[head], n - 1) if n >= 1 else None
        return _DUAL[head], n + 1

    def dneg(d):
        return d[1] if d[0] == "dnot" else ("dnot", d)

    def literal(t):
        # An integer as a decimal or a rational of the same value.
        if t[0] != "int" or rng.random() < 0.7:
            return t
        k = t[1]
        return rng.choice([("lit", f"{k}.0", "decimal"), ("lit", f"{2 * k}/2", "rational")])

    def data(d, depth=0):
        head = d[0]
        go = rng.random() < 0.5 and depth < 3
        if head == "restriction" and go:
            if len(d) > 3:
                return nary("dand", [("restriction", d[1], f) for f in d[2:]], d)
            facet, bound = d[2]
            if d[1] in INTEGER_BOUNDS and isinstance(bound, int) and facet in _INTEGER_FACET_TWINS:
                twin, step = _INTEGER_FACET_TWINS[facet]
                return ("restriction", d[1], (twin, bound + step))
            return d
        if head == "datatype" and go and INTEGER_BOUNDS.get(d[1], (None, None)) != (None, None):
            low, high = INTEGER_BOUNDS[d[1]]
            return ("restriction", "integer") + tuple(
                (facet, bound) for facet, bound in (("minInclusive", low), ("maxInclusive", high)) if bound is not None)
        if head == "dataoneof":
            d = ("dataoneof",) + tuple(literal(x) for x in d[1:])
        if head in ("dand", "dor"):
            return de_morgan(d, [data(x, depth + 1) for x in d[1:]], go, "dnot", dneg)
        if head == "dnot":
            inner = d[1]
            if go and inner[0] == "dnot":
                return data(inner[1], depth + 1)
            if go and inner[0] in ("dand", "dor"):
                return nary(_DUAL[inner[0]], [data(("dnot", x), depth + 1) for x in inner[1:]], d)
            return ("dnot", data(inner, depth + 1))
        if head == "dataoneof" and len(d) > 2 and go:
            return nary("dor", [("dataoneof", v) for v in d[1:]], d)
        return d

    def role(r):
        return ("inv", r[1]) if r[0] == "role" else ("role", r[1])

    def nary(head, parts, original):
        # The writer keeps one of operands equal up to order, and a set of
        # one is no expression: such a rewriting is not taken.
        return (head,) + tuple(parts) if len({_unordered(x) for x in parts}) == len(parts) else original

    def dual(head, parts, wrap, original):
        # wrap(head(parts)), or the original where the dual would lose an operand.
        inner = nary(head, parts, None)
        return original if inner is None else (wrap, inner)

    def de_morgan(t, parts, go, wrap, negate):
        # An intersection or union (class or data) with its rewritten
        # operands, perhaps swapped, and when `go` as the complement of the
        # dual over their complements.
        if rng.random() < 0.5:
            parts.reverse()
        if go:
            return dual(_DUAL[t[0]], [negate(x) for x in parts], wrap, t)
        return nary(t[0], parts, t)

    def cls(c, depth=0):
        head = c[0]
        go = rng.random() < 0.6 and depth < 4
        if head in ("class", "thing", "nothing"):
            return ("not", ("not", c)) if rng.random() < 0.15 else c
        if head in ("and", "or"):
            return de_morgan(c, [cls(x, depth + 1) for x in c[1:]], go, "not", neg)
        if head == "not":
            inner = c[1]
            if not go:
                return ("not", cls(inner, depth + 1))
            h = inner[0]
            if h == "not":
                return cls(inner[1], depth + 1)
            if h in ("and", "or"):
                return nary(_DUAL[h], [cls(("not", x), depth + 1) for x in inner[1:]], c)
            if h in ("some", "all"):
                return (_DUAL[h], inner[1], cls(("not", inner[2]), depth + 1))
            if h in ("dsome", "dall"):
                return (_DUAL[h], inner[1], dneg(inner[2]))
            counted = count_dual(h, inner[1]) if h in ("min", "max", "dmin", "dmax") else None
            if counted and h in ("min", "max"):
                return counted + (inner[2], cls(inner[3], depth + 1))
            if counted:
                return counted + (inner[2], inner[3])
            return ("not", cls(inner, depth + 1))
        if head in ("some", "all"):
            filler = cls(c[2], depth + 1)
            if go:
                return ("not", (_DUAL[head], c[1], neg(filler)))
            return (head, c[1], filler)
        if head in ("min", "max"):
            filler = cls(c[3], depth + 1)
            counted = count_dual(head, c[1])
            if go and counted:
                return ("not", counted + (c[2], filler))
            return (head, c[1], c[2], filler)
        if head == "exact":
            filler = cls(c[3], depth + 1)
            if go:
                return ("and", ("min", c[1], c[2], filler), ("max", c[1], c[2], filler))
            return (head, c[1], c[2], filler)
        if head == "oneof" and len(c) > 2 and go:
            return nary("or", [("oneof", x) for x in c[1:]], c)
        if head == "hasvalue" and go:
            return ("some", c[1], ("oneof", c[2]))
        if head == "dhasvalue":
            return ("dsome", c[1], ("dataoneof", literal(c[2]))) if go else (head, c[1], literal(c[2]))
        if head in ("dsome", "dall"):
            d = data(c[2])
            return ("not", (_DUAL[head], c[1], dneg(d))) if go else (head, c[1], d)
        if head in ("dmin", "dmax", "dexact"):
            d = data(c[3])
            counted = count_dual(head, c[1]) if head != "dexact" else None
            if go and counted:
                return ("not", counted + (c[2], d))
            return (head, c[1], c[2], d)
        return c

    out = []
    for a in axioms:
        head = a[0]
        if head == "subclass":
            sub, sup = cls(a[1]), cls(a[2])
            out.append(("subclass", neg(sup), neg(sub)) if rng.random() < 0.3 else ("subclass", sub, sup))
        elif head == "equivalent":
            parts = [cls(x) for x in a[1:]]
            rng.shuffle(parts)
            out.append(nary("equivalent", parts, a))
        elif head == "disjoint" and len(a) == 3 and rng.random() < 0.5:
            out.append(("subclass", cls(a[1]), neg(cls(a[2]))))
        elif head == "classassertion":
            out.append(("classassertion", cls(a[1]), a[2]))
        elif head in ("domain", "range") and rng.random() < 0.5:
            r = a[1]
            if head == "domain":
                out.append(("subclass", ("some", r, ("thing",)), cls(a[2])))
            else:
                out.append(("subclass", ("thing",), ("all", r, cls(a[2]))))
        elif head in ("functional", "inversefunctional") and rng.random() < 0.5:
            r = a[1] if head == "functional" else ("inv", a[1][1])
            out.append(("subclass", ("thing",), ("max", 1, r, ("thing",))))
        elif head == "haskey":
            out.append(("haskey", cls(a[1]), a[2], a[3]))
        elif head == "datarange":
            out.append(("datarange", a[1], data(a[2])))
        elif head == "dataassertion":
            out.append((head, a[1], a[2], literal(a[3])))
        elif head == "subrole" and a[1][0] != "chain" and rng.random() < 0.5:
            out.append(("subrole", role(a[1]), role(a[2])))
        elif head == "inverseroles" and rng.random() < 0.5:
            out.append(("inverseroles", a[2], a[1]))
        elif head == "symmetric" and rng.random() < 0.5:
            out.append(("subrole", a[1], role(a[1])))
        elif head == "transitive" and rng.random() < 0.5:
            out.append(("subrole", ("chain", a[1], a[1]), a[1]))
        elif head in ("roleassertion", "negativeroleassertion") and rng.random() < 0.5:
            out.append((head, role(a[1]), a[3], a[2]))
        else:
            out.append(a)
    return out


def rename_entities(axioms: Sequence[tuple], seed: int) -> Tuple[List[tuple], Dict[str, str]]:
    """The axioms with every class, property and individual renamed to a
    fresh name in an order unrelated to the old one, and the renaming (old
    name to new). Answers must not depend on names."""
    import random as _random
    rng = _random.Random(seed)
    found = entities(axioms)
    old = sorted({n for kind, names in found.items() if kind != "datatype" for n in names})
    fresh = [f"n{i}" for i in range(len(old))]
    rng.shuffle(fresh)
    mapping = dict(zip(old, fresh))

    def walk(t):
        if isinstance(t, tuple) and len(t) == 2 and t[0] in ("class", "role", "inv", "dataprop", "ind") \
                and isinstance(t[1], str):
            return (t[0], mapping.get(t[1], t[1]))
        if isinstance(t, tuple) and t and t[0] in ("int", "str", "datatype"):
            return t
        if isinstance(t, tuple):
            return tuple(walk(x) for x in t)
        if isinstance(t, list):
            return [walk(x) for x in t]
        return t
    return [walk(a) for a in axioms], mapping


# Enough values outside every range random_counting_ontology writes for
# its data cardinalities (up to 3 values in one range or its complement).
COUNTING_FRESH_VALUES = (("int", -8), ("int", -7), ("int", 1000), ("int", 1001), ("str", "fresh"),
                         ("str", "fresh2"), ("str", "fresh3"))


def random_counting_ontology(seed: int, individuals: int = 2, axioms: int = 6, wide: bool = False,
                             characteristics: bool = False) -> List[tuple]:
    """A small random ontology about counting: qualified minimum, maximum
    and exact cardinalities (object and data, fillers often complemented)
    on the left of SubClassOf, beside existentials and universals over the
    same fillers, with individuals that have (or are forced to have)
    successors and negated class assertions that make the left-hand sides
    matter. Simple roles only, no inverse roles on cardinalities, so that
    small models exist whenever models do in most seeds.

    `wide` also draws inverse roles in counts, unqualified counts and
    equivalences between a named class and a count (an exact count on the
    left of an equivalence is both a minimum read on the left and on the
    right); its seeds are other ontologies than the plain ones.

    `characteristics` adds characteristics of the roles (functional,
    inverse-functional, symmetric, asymmetric, irreflexive, inverse pairs)
    and lets fillers point at an individual (has-value, one-of), so that
    counted successors meet at a named node through a role and its inverse.
    Counted successors may also reach the individual through a chain of two
    roles. Those draws come from a stream of their own: without them, every
    seed is the ontology it was."""
    import random as _random
    rng = _random.Random(seed)
    extra = _random.Random(seed * 7907 + 5)
    A, B, P = ("class", "A"), ("class", "B"), ("class", "P")
    named = [A, B, P]
    rs = [("role", "r"), ("role", "s")]
    inds = [("ind", n) for n in "abc"[:individuals]]
    p = ("dataprop", "p")

    def role():
        return rs[0] if rng.random() < 0.7 else rs[1]

    def counted_role():
        r = role()
        return ("inv", r[1]) if wide and rng.random() < 0.3 else r

    def filler():
        if characteristics and extra.random() < 0.4:
            who = extra.choice(inds)
            return extra.choice([("hasvalue", extra.choice(rs), who), ("oneof", who),
                                 ("and", P, ("hasvalue", extra.choice(rs), who))])
        return rng.choice([P, ("not", P), P, ("not", P), B, ("not", B), ("and", P, B), ("or", ("not", P), B),
                           ("thing",)])

    def data_range():
        k = rng.randint(0, 3)
        inner = rng.choice([("datatype", "integer"), ("restriction", "integer", ("minInclusive", k)),
                            ("restriction", "integer", ("maxInclusive", k)),
                            ("dataoneof", ("int", k), ("int", k + 1))])
        return ("dnot", inner) if rng.random() < 0.5 else inner

    def counted():
        if rng.random() < 0.2:
            kind = rng.choice(["dmin", "dmax", "dexact"])
            n = rng.randint(1, 2) if kind == "dmin" else rng.randint(0, 2)
            return (kind, n, p, data_range())
        kind = rng.choice(["min", "min", "max", "exact"])
        n = rng.randint(1, 3) if kind == "min" else rng.randint(0, 2)
        if wide:
            return (kind, n, counted_role(), ("thing",) if rng.random() < 0.3 else filler())
        return (kind, n, role(), filler())

    def left():
        x = rng.random()
        if x < 0.6:
            return counted()
        if x < 0.8:
            return ("some", role(), filler())
        if x < 0.9:
            return ("all", role(), filler())
        return ("and", rng.choice(named), counted())

    def right():
        x = rng.random()
        if x < 0.5:
            return rng.choice(named)
        if x < 0.7:
            return ("not", rng.choice(named))
        return counted()

    out: List[tuple] = []
    # Somebody with successors, and a reason for the left-hand sides to bite:
    # the class they imply is denied of that individual.
    target = rng.choice(named)
    out.append(("classassertion", rng.choice([("min", rng.randint(1, 3), rs[0], rng.choice([("thing",), filler()])),
                                              ("exact", rng.randint(1, 2), rs[0], filler()),
                                              ("some", rs[0], filler())]), inds[0]))
    out.append(("classassertion", ("not", target), inds[0]))
    out.append(("subclass", left(), target))
    if rng.random() < 0.5:
        # The existential over a filler beside the count of its complement.
        f = filler()
        complement = f[1] if f[0] == "not" else ("not", f)
        out.append(("subclass", ("some", rs[0], f), target))
        out.append(("subclass", (rng.choice(["min", "exact", "max"]), rng.randint(1, 2), rs[0], complement), target))
    for _ in range(axioms - 3):
        kind = rng.choice(["left", "left", "left", "right", "negative", "assertion", "edge", "data"] +
                          (["equivalent", "equivalent"] if wide else []))
        if kind == "equivalent":
            out.append(("equivalent", rng.choice(named), counted()))
        elif kind == "left":
            out.append(("subclass", left(), target if rng.random() < 0.5 else right()))
        elif kind == "right":
            out.append(("subclass", rng.choice(named), counted()))
        elif kind == "key":
            out.append(("haskey", rng.choice([B, ("thing",)]), [], rng.sample(ps, rng.randint(1, 2))))
        elif kind == "exact":
            out.append(("classassertion", ("dexact", rng.randint(1, 2), prop(), boolean_range()), rng.choice(inds)))
        elif kind == "negative":
            out.append(("classassertion", ("not", rng.choice(named)), rng.choice(inds)))
        elif kind == "assertion":
            out.append(("classassertion", rng.choice([counted(), filler(), ("some", role(), filler())]),
                        rng.choice(inds)))
        elif kind == "edge":
            x, y = rng.choice(inds), rng.choice(inds)
            out.append(("roleassertion", role(), x, y))
            if len(inds) > 1 and rng.random() < 0.5:
                out.append(("different",) + tuple(inds))
        else:
            out.append(rng.choice([("dataassertion", p, rng.choice(inds), ("int", rng.randint(0, 4))),
                                   ("classassertion", counted(), rng.choice(inds))]))
    if characteristics:
        if extra.random() < 0.5:
            # Counted successors that all point at one individual through a
            # role tied to its inverse.
            who, t, u = extra.choice(inds), extra.choice(rs), extra.choice(rs)
            # Or through a chain of two roles that meets the individual one
            # step further out: the counted successors then collapse only
            # when both steps back are inverse-functional.
            chain = [("some", u, ("hasvalue", t, who)), ("some", u, ("some", t, ("oneof", who)))]
            reach = extra.choice([("hasvalue", t, who), ("and", P, ("hasvalue", t, who))] + chain)
            out.append(("classassertion", ("min", extra.randint(2, 3), extra.choice(rs), reach), extra.choice(inds)))
            out.append(extra.choice([("inversefunctional", t), ("symmetric", t),
                                     ("inverseroles", t, rs[1] if t == rs[0] else rs[0])]))
            if reach in chain and extra.random() < 0.7:
                out.append(("inversefunctional", u))
        for _ in range(extra.randint(1, 2)):
            r = extra.choice(rs)
            out.append(extra.choice([("functional", r), ("inversefunctional", r), ("inversefunctional", rs[1]),
                                     ("symmetric", r), ("asymmetric", r), ("irreflexive", r),
                                     ("inverseroles", rs[0], rs[1]), ("functional", ("inv", r[1]))]))
    return out


def random_nominal_tbox(seed: int, classes: int = 4, individuals: int = 2, axioms: int = 6) -> List[tuple]:
    """A small random ontology of mostly class axioms whose subsumptions go
    through nominals and incoming edges: classes below existentials and
    has-values into a nominal, inverse existentials (alone or in
    conjunctions) and conjunctions on the left, definitions by conjunction,
    owl:Thing below a union, and now and then an assertion. Assertions are
    rare on purpose: a subsumption whose witness is the only element with an
    edge into a nominal is decided by what the test adds, not by what the
    ontology already says of the nominal."""
    import random as _random
    rng = _random.Random(seed)
    cs = [("class", n) for n in "ABCDE"[:classes]]
    rs = [("role", "r"), ("role", "s")]
    inds = [("ind", n) for n in "abcd"[:individuals]]

    def role(inverse: float = 0.2):
        r = rng.choice(rs)
        return ("inv", r[1]) if rng.random() < inverse else r

    def filler():
        return rng.choice([("thing",), rng.choice(cs), rng.choice(cs), ("oneof", rng.choice(inds))])

    def into_nominal():
        if rng.random() < 0.5:
            return ("hasvalue", role(0.1), rng.choice(inds))
        return ("some", role(0.1), ("oneof",) + tuple(rng.sample(inds, rng.randint(1, min(2, len(inds))))))

    def incoming():
        """Something points here: an inverse existential."""
        r = rng.choice(rs)
        return ("some", ("inv", r[1]), rng.choice([("thing",), ("thing",), rng.choice(cs)]))

    def left():
        kind = rng.choice(["incoming", "incoming", "and_incoming", "some", "and", "oneof"])
        if kind == "incoming":
            return incoming()
        if kind == "and_incoming":
            first, second = incoming(), incoming()
            while second == first:
                second = incoming()
            return ("and", first, second)
        if kind == "some":
            return ("some", role(), filler())
        if kind == "and":
            a, b = rng.sample(cs, 2)
            return ("and", a, b)
        return ("oneof", rng.choice(inds))

    def right():
        kind = rng.choice(["nominal", "nominal", "some", "named", "all", "or"])
        if kind == "nominal":
            return into_nominal()
        if kind == "some":
            return ("some", role(), filler())
        if kind == "named":
            return rng.choice(cs)
        if kind == "all":
            return ("all", role(), rng.choice(cs))
        a, b = rng.sample(cs, 2)
        return ("or", a, b)

    out: List[tuple] = []
    for _ in range(axioms):
        kind = rng.choice(["down", "down", "up", "up", "up", "define", "thing", "assert"])
        if kind == "down":
            out.append(("subclass", rng.choice(cs), right()))
        elif kind == "up":
            out.append(("subclass", left(), rng.choice(cs)))
        elif kind == "define":
            named = rng.choice(cs)
            a, b = rng.sample([c for c in cs if c != named], 2)
            out.append(("equivalent", named, ("and", a, b)))
        elif kind == "thing":
            out.append(("subclass", ("thing",), rng.choice([right(), ("or",) + tuple(rng.sample(cs, 2))])))
        elif rng.random() < 0.5:
            out.append(("classassertion", rng.choice(cs), rng.choice(inds)))
        else:
            out.append(("roleassertion", rng.choice(rs), rng.choice(inds), rng.choice(inds)))
    return out


HORN_EL_NEAR_MISSES = ("inverse", "universal", "maximum")


def random_horn_el_ontology(seed: int, classes: int = 4, individuals: int = 2, axioms: int = 7,
                            near_miss: Optional[str] = None) -> List[tuple]:
    """A small random EL ontology with individuals, of the shape whose
    existentials the reasoner may meet with one shared element per filler:
    told and conjunctive subsumptions, existentials on both sides (nested
    ones and conjunctions as fillers), a role below another, disjointness
    and unsatisfiable classes, class assertions (of existentials too, and
    of complements, which only constrain), role assertions.

    `near_miss` adds one axiom that takes the ontology out of that shape
    while leaving the rest as it is: an existential over an inverse role on
    the left ("inverse"), a universal on the right ("universal"), an at-most
    restriction on the right ("maximum")."""
    import random as _random
    rng = _random.Random(seed)
    cs = [("class", n) for n in "ABCDE"[:classes]]
    r, s = ("role", "r"), ("role", "s")
    inds = [("ind", n) for n in "abc"[:individuals]]

    def role():
        return rng.choice([r, r, s])

    def filler(depth: int = 0):
        k = rng.random()
        if depth == 0 and k < 0.15:
            return ("some", role(), filler(depth + 1))
        if depth == 0 and k < 0.3:
            a, b = rng.sample(cs, 2)
            return ("and", a, b)
        return rng.choice(cs)

    out: List[tuple] = []
    if rng.random() < 0.5:
        out.append(("subrole", s, r))
    while len(out) < axioms:
        k = rng.random()
        a, b = rng.sample(cs, 2)
        if k < 0.18:
            out.append(("subclass", a, b))
        elif k < 0.36:
            out.append(("subclass", a, ("some", role(), filler())))
        elif k < 0.5:
            out.append(("subclass", ("some", role(), filler()), a))
        elif k < 0.56:
            c = rng.choice([x for x in cs if x not in (a, b)])
            out.append(("subclass", ("and", a, b), c))
        elif k < 0.63:
            out.append(("disjoint", a, b))
        elif k < 0.67:
            out.append(("subclass", a, ("nothing",)))
        elif k < 0.79:
            out.append(("classassertion", rng.choice([a, a, ("some", role(), filler())]), rng.choice(inds)))
        elif k < 0.9:
            out.append(("classassertion", ("not", a), rng.choice(inds)))
        else:
            out.append(("roleassertion", role(), rng.choice(inds), rng.choice(inds)))
    if near_miss is not None:
        a, b = rng.sample(cs, 2)
        if near_miss == "inverse":
            out.append(("subclass", ("some", ("inv", "r"), a), b))
        elif near_miss == "universal":
            out.append(("subclass", a, ("all", r, b)))
        elif near_miss == "maximum":
            out.append(("subclass", a, ("max", 1, r, b)))
        else:
            raise ValueError(near_miss)
    return out


# IEEE lexical forms whose values every format holds exactly; NaN last.
IEEE_LEXICALS = ("1.5", "-0", "0", "0.0", "-0.0", "1", "+1.5", "2.5E0", "-INF", "INF", "1e3", "NaN")
# Patterns whose XML Schema meaning is Python's `re.fullmatch`.
PATTERNS = ("a*", "a+b?", "[ab]", "(ab)+", "b|ab", "[^a]*", ".", "a{2}", "[a-b]*b", "")
# Values beside the literals of a datatype ontology that a model may use.
DATATYPE_FRESH_VALUES = tuple(("int", k) for k in (-2**63 - 2, -2**63 - 1, -2**31 - 1, -40000, -1000, -8, -7, 0, 200,
                                                    255, 1000, 1001, 40000, 2**31 - 1, 2**31)) + \
    tuple(("num", Fraction(n, d)) for n, d in ((1, 2), (-1, 2), (1, 3), (7, 2))) + \
    tuple(("str", t) for t in ("", "a", "b", "c", "ab", "ba", "aa", "bb", "aab", "bab", "\t", " ", "abab", "fresh",
                               "a b", "b a", " a", " ab", "1a", "9", "a:b", ":", "en-US")) + \
    (("lang", "a", "en"), ("bool", False), ("bool", True)) + \
    tuple(("bin", name, b) for name in BINARY_DATATYPES
          for b in (b"", b"\x00", b"\x0a", b"\x00\x01", b"\x01\x01", b"\x00\x01\x02", b"\x01\x01\x01")) + \
    tuple(("uri", t) for t in ("", "http://a", "a", "b", "ab", "b/c", "abc")) + \
    tuple(ieee_value(name, x) for name in IEEE_FORMATS
          for x in (0.0, -0.0, 1.5, -1.5, float("nan"), float("inf"), float("-inf")))


def random_literal(rng) -> tuple:
    """A literal of the wider datatype map, sometimes in a lexical form
    other than the canonical one."""
    k = rng.randint(-2, 6)
    x = rng.random()
    if x < 0.3:
        return ("int", k)
    if x < 0.45:
        forms = [f"{k}.5", f"{k}.0", f"{k}.25", f"{k}.50"] + ([f"+{k}.5", f"0{k}.5"] if k >= 0 else [])
        return ("lit", rng.choice(forms), "decimal")
    if x < 0.55:
        return ("lit", rng.choice([f"{k}/3", f"{2 * k}/2", f"{k}/1", f"{k}/4"]), "rational")
    if x < 0.65:
        name = rng.choice(["nonNegativeInteger", "positiveInteger", "byte", "unsignedByte", "int"])
        low = INTEGER_BOUNDS[name][0] or 0
        value = max(k, low)
        return ("lit", "0" + str(value) if value >= 0 and rng.random() < 0.2 else str(value), name)
    if x < 0.7:
        return ("str", rng.choice(["", "a", "b", "ab", "ba", "aab", "x"]))
    if x < 0.75:
        return ("lit", rng.choice(IEEE_LEXICALS), rng.choice(list(IEEE_FORMATS)))
    if x < 0.78:
        return rng.choice([("lit", t, "hexBinary") for t in ("", "0a", "0A", "ff", "00ff")] +
                          [("lit", t, "base64Binary") for t in ("", "AA==", "Cg==", "AP8=")] +
                          [("lit", t, "anyURI") for t in ("http://a", "a", "b/c")])
    if x < 0.85:
        # A string of a narrower string datatype, written in its value space.
        name = rng.choice(["normalizedString", "token", "language", "NMTOKEN", "Name", "NCName", "PlainLiteral"])
        return ("lit", rng.choice([t for t in ("a", "ab", "a b", "en-US", "a:b", "1a", "b_1")
                                   if STRING_DATATYPES[name](t)]), name)
    return ("lit", rng.choice(["true", "false", "1", "0"]), "boolean")


def random_datatype_range(rng) -> tuple:
    """A data range of the wider datatype map: a datatype, a numeric range
    of one or two inclusive or exclusive bounds, a string length or
    pattern, or an enumeration; a quarter of them complemented."""
    x = rng.random()
    if x < 0.25:
        inner = ("datatype", rng.choice(NUMERIC_DATATYPES + tuple(STRING_DATATYPES) + tuple(IEEE_FORMATS) +
                                        tuple(BINARY_DATATYPES) + ("string", "boolean", "Literal", "anyURI")))
    elif x < 0.35:
        # A few IEEE values between bounds, zeros of both signs, infinities.
        name = rng.choice(list(IEEE_FORMATS))
        facets = rng.sample(["minInclusive", "minExclusive", "maxInclusive", "maxExclusive"], rng.randint(1, 2))
        inner = ("restriction", name) + tuple((f, ("lit", rng.choice(IEEE_LEXICALS), name)) for f in facets)
    elif x < 0.65:
        name = rng.choice(["integer", "integer", "decimal", "rational", "real", "nonNegativeInteger", "int", "byte"])
        facets = rng.sample(["minInclusive", "minExclusive", "maxInclusive", "maxExclusive"], rng.randint(1, 2))
        k = rng.randint(-2, 6)
        bounds = []
        for facet in facets:
            at = k + (rng.randint(0, 3) if facet.startswith("max") else 0)
            if name in ("decimal", "rational", "real") and rng.random() < 0.4:
                bounds.append((facet, ("lit", f"{at}.5", "decimal")))
            else:
                bounds.append((facet, at))
        inner = ("restriction", name) + tuple(bounds)
    elif x < 0.85:
        if rng.random() < 0.6:
            facets = rng.sample(["length", "minLength", "maxLength"], rng.randint(1, 2))
            name = rng.choice(["string", "string", "token", "NCName", "language", "anyURI"] + list(BINARY_DATATYPES))
            inner = ("restriction", name) + tuple((f, rng.randint(0, 3)) for f in facets)
        else:
            pattern = ("pattern", ("str", rng.choice(PATTERNS)))
            inner = ("restriction", rng.choice(["string", "string", "Name"]), pattern)
    else:
        values: List[tuple] = []
        while len(values) < rng.randint(1, 3):
            v = random_literal(rng)
            if v not in values:
                values.append(v)
        inner = ("dataoneof",) + tuple(values)
    return ("dnot", inner) if rng.random() < 0.25 else inner


def random_data_ontology(seed: int, axioms: int = 5, booleans: bool = False, datatypes: bool = False) -> List[tuple]:
    """A small random ontology where data ranges on the left of SubClassOf
    (existentials, has-values, universals, minimums and maximums over
    datatypes, facets, enumerations and complements) meet asserted literals
    and values made for data existentials on the right, with a denied class
    so that a range that applies makes the ontology inconsistent. With
    `booleans`, ranges are also unions and intersections (nested, and of
    complements), which the compiler turns into generated ranges. With
    `datatypes`, literals and ranges come from the wider datatype map
    (:func:`random_literal`, :func:`random_datatype_range`)."""
    import random as _random
    rng = _random.Random(seed)
    Q, B = ("class", "Q"), ("class", "B")
    inds = [("ind", "a"), ("ind", "b")]
    ps = [("dataprop", "p"), ("dataprop", "q")]

    def prop():
        return ps[0] if rng.random() < 0.75 else ps[1]

    def literal():
        if datatypes:
            return random_literal(rng)
        return ("int", rng.randint(0, 6)) if rng.random() < 0.85 else ("str", rng.choice(["x", "y"]))

    def data_range():
        if datatypes:
            return random_datatype_range(rng)
        k = rng.randint(0, 6)
        inner = rng.choice([("datatype", "integer"), ("datatype", "string"),
                            ("restriction", "integer", ("minInclusive", k)),
                            ("restriction", "integer", ("maxInclusive", k)),
                            ("restriction", "integer", ("minInclusive", k), ("maxInclusive", k + rng.randint(0, 2))),
                            ("dataoneof", literal(), literal()), ("dataoneof", literal())])
        return ("dnot", inner) if rng.random() < 0.25 else inner

    def boolean_range():
        if not booleans or rng.random() < 0.5:
            return data_range()

        # Operands are distinct, and a nested Boolean is of the other kind.
        def made(kind, nested):
            operands: List[tuple] = []
            while len(operands) < rng.randint(2, 3) or len(operands) < 2:
                x = made("dand" if kind == "dor" else "dor", False) if nested and rng.random() < 0.3 else data_range()
                # Equal up to order is equal to the writer.
                if _unordered(x) not in {_unordered(o) for o in operands}:
                    operands.append(x)
            return (kind,) + tuple(operands)

        r = made(rng.choice(["dor", "dand"]), True)
        return ("dnot", r) if rng.random() < 0.15 else r

    def left():
        x = rng.random()
        if x < 0.5:
            return ("dsome", prop(), boolean_range())
        if x < 0.65:
            return ("dhasvalue", prop(), literal())
        if x < 0.75:
            return ("dall", prop(), boolean_range())
        if x < 0.85:
            return ("dmin", rng.randint(1, 2), prop(), boolean_range())
        if x < 0.92:
            return ("dmax", rng.randint(0, 1), prop(), boolean_range())
        return ("and", B, ("dsome", prop(), boolean_range()))

    out: List[tuple] = [("classassertion", ("not", Q), inds[0]), ("subclass", left(), Q)]
    for _ in range(axioms - 2):
        kind = rng.choice(["literal", "literal", "literal", "left", "left", "value", "max", "range", "functional",
                           "class"] + (["properties", "negative", "domain", "key", "exact"] if datatypes else []))
        if kind == "properties":
            head = rng.choice(["subdatarole", "subdatarole", "equivdataroles", "disjointdataroles"])
            out.append((head,) + tuple(rng.sample(ps, 2)))
        elif kind == "key":
            out.append(("haskey", rng.choice([B, ("thing",)]), [], rng.sample(ps, rng.randint(1, 2))))
        elif kind == "exact":
            out.append(("classassertion", ("dexact", rng.randint(1, 2), prop(), boolean_range()), rng.choice(inds)))
        elif kind == "negative":
            out.append(("negativedataassertion", prop(), rng.choice(inds), literal()))
        elif kind == "domain":
            out.append(("datadomain", prop(), rng.choice([B, ("not", B), ("not", Q)])))
        elif kind == "literal":
            out.append(("dataassertion", prop(), rng.choice(inds), literal()))
        elif kind == "left":
            out.append(("subclass", left(), rng.choice([Q, Q, B, ("not", B)])))
        elif kind == "value":
            out.append(("classassertion", ("dsome", prop(), boolean_range()), rng.choice(inds)))
        elif kind == "max":
            out.append(("classassertion", ("dmax", rng.randint(0, 1), prop(), boolean_range()), rng.choice(inds)))
        elif kind == "range":
            out.append(("datarange", prop(), boolean_range()))
        elif kind == "functional":
            out.append(("datafunctional", prop()))
        else:
            out.append(("classassertion", rng.choice([B, ("not", B)]), rng.choice(inds)))
    return out
