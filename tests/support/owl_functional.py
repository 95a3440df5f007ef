"""Reader of OWL 2 Functional-Style Syntax for tests, and its encoded writer.

:func:`parse` turns a document into an :class:`Ontology` of plain frozen
values (:class:`Entity`, :class:`Anonymous`, :class:`Literal`, :class:`IRI`
and :class:`Expr` for every constructor and axiom); :func:`write_axiom` and
:func:`document` write those values as encoded nodes through
:class:`tests.support.encoded_docs.DocumentWriter`, and :func:`slice_writer`
gives a :class:`tests.support.encoded_sessions.SliceProgramWriter` over the
axioms, so an ontology can be handed over whole or cut into slices.

The reader takes the file in two passes, both over explicit stacks: the
text becomes a tree of keywords and bracketed groups, then each group is
typed by the position it occupies (a bare IRI is a class in one place and a
data property in another). Nesting is capped at :data:`DEPTH_LIMIT` levels,
below the encoded compiler's own canonical depth limit, so that hashing and
comparing the frozen values (which Python does recursively) stays bounded.
Every refusal is an :class:`OWLSyntaxError` naming the file, line and column.

Annotations stay annotations: on axioms, on annotations, and on the
ontology itself (written as ontology-annotation roots). Imports and the
ontology and version IRIs are kept on the :class:`Ontology`; no import is
followed.
"""

from __future__ import annotations

import hashlib
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple, Union

from . import encoded_docs as e
from . import encoded_sessions as es

__all__ = [
    "DEPTH_LIMIT", "OWLSyntaxError", "IRI", "Entity", "Anonymous", "Literal", "Expr", "Ontology",
    "parse", "parse_file", "write_axiom", "document", "slice_writer", "AXIOM_NAMES",
    "OWL", "RDF", "RDFS", "XSD", "THING", "NOTHING", "RDFS_LITERAL",
]

OWL = "http://www.w3.org/2002/07/owl#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
XSD = "http://www.w3.org/2001/XMLSchema#"
THING = OWL + "Thing"
NOTHING = OWL + "Nothing"
RDFS_LITERAL = RDFS + "Literal"

# The four prefixes every document may use without declaring them.
_STANDARD_PREFIXES = {"owl:": OWL, "rdf:": RDF, "rdfs:": RDFS, "xsd:": XSD}

DEPTH_LIMIT = 400


class OWLSyntaxError(ValueError):
    """Malformed input; ``str()`` is ``file:line:column: message``."""

    def __init__(self, file: str, line: int, column: int, message: str) -> None:
        super().__init__(f"{file}:{line}:{column}: {message}")
        self.file, self.line, self.column, self.message = file, line, column, message


# ---- Values ------------------------------------------------------------------------

@dataclass(frozen=True)
class IRI:
    value: str


@dataclass(frozen=True)
class Entity:
    """A named entity; `kind` is an encoded entity-kind word."""
    kind: str
    iri: str


@dataclass(frozen=True)
class Anonymous:
    """An anonymous individual, by its label within its document."""
    label: str


@dataclass(frozen=True)
class Literal:
    lexical: str
    datatype: str
    language: Optional[str] = None


Value = Union[IRI, Entity, Anonymous, Literal, "Expr", int, None, tuple]


@dataclass(frozen=True)
class Expr:
    """A constructor or axiom by its functional-syntax name. `args` hold
    values, tuples of values (for repeated and grouped arguments), integers
    (cardinalities) or None (an omitted optional filler); `annotations`
    holds Annotation expressions (axioms and annotations only)."""
    name: str
    args: tuple
    annotations: tuple = ()


@dataclass
class Ontology:
    iri: Optional[str] = None
    version_iri: Optional[str] = None
    imports: List[str] = field(default_factory=list)
    annotations: List[Expr] = field(default_factory=list)
    axioms: List[Expr] = field(default_factory=list)
    prefixes: Dict[str, str] = field(default_factory=dict)
    name: str = "<string>"

    def logical_axioms(self) -> List[Expr]:
        return [a for a in self.axioms if a.name not in _NON_LOGICAL]


_NON_LOGICAL = {"Declaration", "AnnotationAssertion", "SubAnnotationPropertyOf", "AnnotationPropertyDomain",
                "AnnotationPropertyRange"}

# ---- Grammar -------------------------------------------------------------------------
# Argument roles. A role names what a position holds; a bare IRI there is an
# entity of the role's kind.
CE, OPE, OP, DPE, AP, DR, DT, IND, LIT, IRI_R, AVAL, ASUBJ, ENTITY, SUBOPE, CLASS, INT = (
    "class expression", "object property expression", "object property", "data property",
    "annotation property", "data range", "datatype", "individual", "literal", "IRI", "annotation value",
    "annotation subject", "entity", "sub-property expression", "class", "non-negative integer")
ATOM, IARG, DARG, BODY, HEAD = "atom", "individual argument", "data argument", "Body", "Head"

_ENTITY_KIND = {CE: "class", CLASS: "class", OPE: "object_property", OP: "object_property",
                SUBOPE: "object_property", DPE: "data_property", AP: "annotation_property", DR: "datatype",
                DT: "datatype", IND: "named_individual", IARG: "named_individual"}
_DECLARED_KINDS = {"Class": "class", "Datatype": "datatype", "ObjectProperty": "object_property",
                   "DataProperty": "data_property", "AnnotationProperty": "annotation_property",
                   "NamedIndividual": "named_individual"}

ONE, MANY, MANY2, ANY, OPT, GROUP = "one", "many", "many2", "any", "opt", "group"


def _s(*items):
    return tuple(items)


# Constructor name -> argument items (role, count). Axioms and Annotation
# additionally take leading Annotation(...) arguments.
_CLASS_EXPRESSIONS = {
    "ObjectIntersectionOf": _s((CE, MANY2)), "ObjectUnionOf": _s((CE, MANY2)),
    "ObjectComplementOf": _s((CE, ONE)), "ObjectOneOf": _s((IND, MANY)),
    "ObjectSomeValuesFrom": _s((OPE, ONE), (CE, ONE)), "ObjectAllValuesFrom": _s((OPE, ONE), (CE, ONE)),
    "ObjectHasValue": _s((OPE, ONE), (IND, ONE)), "ObjectHasSelf": _s((OPE, ONE)),
    "ObjectMinCardinality": _s((INT, ONE), (OPE, ONE), (CE, OPT)),
    "ObjectMaxCardinality": _s((INT, ONE), (OPE, ONE), (CE, OPT)),
    "ObjectExactCardinality": _s((INT, ONE), (OPE, ONE), (CE, OPT)),
    "DataSomeValuesFrom": _s((DPE, MANY), (DR, ONE)), "DataAllValuesFrom": _s((DPE, MANY), (DR, ONE)),
    "DataHasValue": _s((DPE, ONE), (LIT, ONE)),
    "DataMinCardinality": _s((INT, ONE), (DPE, ONE), (DR, OPT)),
    "DataMaxCardinality": _s((INT, ONE), (DPE, ONE), (DR, OPT)),
    "DataExactCardinality": _s((INT, ONE), (DPE, ONE), (DR, OPT)),
}
_DATA_RANGES = {
    "DataIntersectionOf": _s((DR, MANY2)), "DataUnionOf": _s((DR, MANY2)), "DataComplementOf": _s((DR, ONE)),
    "DataOneOf": _s((LIT, MANY)),
    # Datatype, then facet and literal pairs: read by its own rule.
    "DatatypeRestriction": None,
}
_AXIOMS = {
    "Declaration": _s((ENTITY, ONE)),
    "SubClassOf": _s((CE, ONE), (CE, ONE)), "EquivalentClasses": _s((CE, MANY2)),
    "DisjointClasses": _s((CE, MANY2)), "DisjointUnion": _s((CLASS, ONE), (CE, MANY2)),
    "SubObjectPropertyOf": _s((SUBOPE, ONE), (OPE, ONE)), "EquivalentObjectProperties": _s((OPE, MANY2)),
    "DisjointObjectProperties": _s((OPE, MANY2)), "InverseObjectProperties": _s((OPE, ONE), (OPE, ONE)),
    "ObjectPropertyDomain": _s((OPE, ONE), (CE, ONE)), "ObjectPropertyRange": _s((OPE, ONE), (CE, ONE)),
    **{name: _s((OPE, ONE)) for name in (
        "FunctionalObjectProperty", "InverseFunctionalObjectProperty", "ReflexiveObjectProperty",
        "IrreflexiveObjectProperty", "SymmetricObjectProperty", "AsymmetricObjectProperty",
        "TransitiveObjectProperty")},
    "SubDataPropertyOf": _s((DPE, ONE), (DPE, ONE)), "EquivalentDataProperties": _s((DPE, MANY2)),
    "DisjointDataProperties": _s((DPE, MANY2)), "DataPropertyDomain": _s((DPE, ONE), (CE, ONE)),
    "DataPropertyRange": _s((DPE, ONE), (DR, ONE)), "FunctionalDataProperty": _s((DPE, ONE)),
    "DatatypeDefinition": _s((DT, ONE), (DR, ONE)),
    "HasKey": _s((CE, ONE), (OPE, GROUP), (DPE, GROUP)),
    "SameIndividual": _s((IND, MANY2)), "DifferentIndividuals": _s((IND, MANY2)),
    "ClassAssertion": _s((CE, ONE), (IND, ONE)),
    "ObjectPropertyAssertion": _s((OPE, ONE), (IND, ONE), (IND, ONE)),
    "NegativeObjectPropertyAssertion": _s((OPE, ONE), (IND, ONE), (IND, ONE)),
    "DataPropertyAssertion": _s((DPE, ONE), (IND, ONE), (LIT, ONE)),
    "NegativeDataPropertyAssertion": _s((DPE, ONE), (IND, ONE), (LIT, ONE)),
    "AnnotationAssertion": _s((AP, ONE), (ASUBJ, ONE), (AVAL, ONE)),
    "SubAnnotationPropertyOf": _s((AP, ONE), (AP, ONE)),
    "AnnotationPropertyDomain": _s((AP, ONE), (IRI_R, ONE)),
    "AnnotationPropertyRange": _s((AP, ONE), (IRI_R, ONE)),
    "DLSafeRule": _s((BODY, ONE), (HEAD, ONE)),
}
AXIOM_NAMES = frozenset(_AXIOMS)
_ATOMS = {
    "ClassAtom": _s((CE, ONE), (IARG, ONE)), "DataRangeAtom": _s((DR, ONE), (DARG, ONE)),
    "ObjectPropertyAtom": _s((OPE, ONE), (IARG, ONE), (IARG, ONE)),
    "DataPropertyAtom": _s((DPE, ONE), (IARG, ONE), (DARG, ONE)),
    "BuiltInAtom": _s((IRI_R, ONE), (DARG, MANY)),
    "SameIndividualAtom": _s((IARG, ONE), (IARG, ONE)), "DifferentIndividualsAtom": _s((IARG, ONE), (IARG, ONE)),
}
_OTHER = {
    "ObjectInverseOf": _s((OP, ONE)), "ObjectPropertyChain": _s((OPE, MANY2)),
    "Annotation": _s((AP, ONE), (AVAL, ONE)),
    "Body": _s((ATOM, ANY)), "Head": _s((ATOM, ANY)),
    "Variable": _s((IRI_R, ONE)),
}
_FORMS = {**_CLASS_EXPRESSIONS, **_DATA_RANGES, **_AXIOMS, **_ATOMS, **_OTHER}
_ANNOTATED = AXIOM_NAMES | {"Annotation"}

# Which constructor names each role accepts.
_ROLE_NAMES = {
    CE: set(_CLASS_EXPRESSIONS), DR: set(_DATA_RANGES), OPE: {"ObjectInverseOf"},
    SUBOPE: {"ObjectInverseOf", "ObjectPropertyChain"}, ATOM: set(_ATOMS),
    IARG: {"Variable"}, DARG: {"Variable"}, BODY: {"Body"}, HEAD: {"Head"},
}

# ---- Tokens --------------------------------------------------------------------------

_WORD_END = set(" \t\r\n()<>\"=^@#")
_NOT_IN_IRI = set(" \t\r\n<>\"{}|\\^`")
_LOCAL_ESCAPE = re.compile(r"\\([_~.\-!$&'()*+,;=/?#@%])")
_LANGUAGE = re.compile(r"[a-zA-Z]+(-[a-zA-Z0-9]+)*")


@dataclass
class _Tok:
    kind: str  # "(", ")", "=", "full", "word", "string", "blank"
    text: str
    line: int
    col: int
    datatype: Optional["_Tok"] = None
    language: Optional[str] = None


class _Lexer:
    def __init__(self, text: str, name: str) -> None:
        self.text, self.name = text, name
        self.pos, self.line, self.col = 0, 1, 1

    def fail(self, message: str, line: Optional[int] = None, col: Optional[int] = None) -> OWLSyntaxError:
        return OWLSyntaxError(self.name, self.line if line is None else line, self.col if col is None else col,
                              message)

    def _advance(self, n: int = 1) -> None:
        for _ in range(n):
            if self.text[self.pos] == "\n":
                self.line, self.col = self.line + 1, 1
            else:
                self.col += 1
            self.pos += 1

    def _skip_space(self) -> None:
        text = self.text
        while self.pos < len(text):
            c = text[self.pos]
            if c in " \t\r\n":
                self._advance()
            elif c == "#":
                while self.pos < len(text) and text[self.pos] != "\n":
                    self._advance()
            else:
                return

    def tokens(self) -> List[_Tok]:
        out: List[_Tok] = []
        text = self.text
        while True:
            self._skip_space()
            if self.pos >= len(text):
                out.append(_Tok("eof", "", self.line, self.col))
                return out
            c, line, col = text[self.pos], self.line, self.col
            if c in "()=":
                self._advance()
                out.append(_Tok(c, c, line, col))
            elif c == "<":
                out.append(self._full_iri())
            elif c == '"':
                out.append(self._literal())
            elif c in "^@>":
                raise self.fail(f"unexpected {c!r}")
            else:
                start = self.pos
                while self.pos < len(text) and text[self.pos] not in _WORD_END:
                    self._advance()
                word = text[start:self.pos]
                out.append(_Tok("blank" if word.startswith("_:") else "word", word, line, col))

    def _full_iri(self) -> _Tok:
        line, col = self.line, self.col
        self._advance()
        start = self.pos
        while self.pos < len(self.text) and self.text[self.pos] != ">":
            if self.text[self.pos] in _NOT_IN_IRI:
                raise self.fail(f"character {self.text[self.pos]!r} is not allowed in an IRI")
            self._advance()
        if self.pos >= len(self.text):
            raise self.fail("unterminated IRI", line, col)
        value = self.text[start:self.pos]
        self._advance()
        return _Tok("full", value, line, col)

    def _literal(self) -> _Tok:
        line, col = self.line, self.col
        self._advance()
        chars: List[str] = []
        text = self.text
        while True:
            if self.pos >= len(text):
                raise self.fail("unterminated string", line, col)
            c = text[self.pos]
            if c == '"':
                self._advance()
                break
            if c == "\\":
                if self.pos + 1 >= len(text) or text[self.pos + 1] not in '"\\':
                    raise self.fail("only \\\" and \\\\ are escapes in a quoted string")
                chars.append(text[self.pos + 1])
                self._advance(2)
                continue
            chars.append(c)
            self._advance()
        tok = _Tok("string", "".join(chars), line, col)
        if text.startswith("^^", self.pos):
            self._advance(2)
            if self.pos < len(text) and text[self.pos] == "<":
                tok.datatype = self._full_iri()
            else:
                dl, dc = self.line, self.col
                start = self.pos
                while self.pos < len(text) and text[self.pos] not in _WORD_END:
                    self._advance()
                if start == self.pos:
                    raise self.fail("a datatype IRI must follow ^^")
                tok.datatype = _Tok("word", text[start:self.pos], dl, dc)
        elif text.startswith("@", self.pos):
            self._advance()
            m = _LANGUAGE.match(text, self.pos)
            if not m:
                raise self.fail("a language tag must follow @")
            tok.language = m.group(0)
            self._advance(len(tok.language))
        return tok


# ---- Untyped tree -----------------------------------------------------------------

@dataclass
class _Group:
    keyword: Optional[str]  # None for a bare parenthesised list (HasKey)
    items: list
    line: int
    col: int


def _tree(tokens: List[_Tok], lexer: _Lexer) -> List[object]:
    """Keyword groups and atoms, over an explicit stack."""
    top: List[object] = []
    stack: List[_Group] = []
    i = 0
    while True:
        tok = tokens[i]
        if tok.kind == "eof":
            if stack:
                g = stack[-1]
                raise lexer.fail(f"{g.keyword or 'group'}( is never closed", g.line, g.col)
            return top
        target = stack[-1].items if stack else top
        if tok.kind == "word" and ":" not in tok.text and not tok.text.isdigit():
            if tokens[i + 1].kind != "(":
                raise lexer.fail(f"{tok.text!r} is neither a keyword followed by '(' nor an abbreviated IRI",
                                 tok.line, tok.col)
            if len(stack) >= DEPTH_LIMIT:
                raise lexer.fail(f"nesting deeper than {DEPTH_LIMIT} levels", tok.line, tok.col)
            group = _Group(tok.text, [], tok.line, tok.col)
            target.append(group)
            stack.append(group)
            i += 2
            continue
        if tok.kind == "(":
            if not stack:
                raise lexer.fail("a parenthesised list outside any keyword", tok.line, tok.col)
            if len(stack) >= DEPTH_LIMIT:
                raise lexer.fail(f"nesting deeper than {DEPTH_LIMIT} levels", tok.line, tok.col)
            group = _Group(None, [], tok.line, tok.col)
            target.append(group)
            stack.append(group)
        elif tok.kind == ")":
            if not stack:
                raise lexer.fail("')' closes nothing", tok.line, tok.col)
            stack.pop()
        else:
            if not stack:
                raise lexer.fail(f"{tok.text!r} outside Prefix( or Ontology(", tok.line, tok.col)
            target.append(tok)
        i += 1


# ---- Typing -----------------------------------------------------------------------

class _Reader:
    def __init__(self, lexer: _Lexer) -> None:
        self.lexer = lexer
        self.prefixes = dict(_STANDARD_PREFIXES)

    def fail(self, where, message: str) -> OWLSyntaxError:
        return self.lexer.fail(message, where.line, where.col)

    def iri(self, tok: _Tok) -> str:
        if tok.kind == "full":
            return tok.text
        if tok.kind != "word" or ":" not in tok.text:
            raise self.fail(tok, f"expected an IRI, found {tok.text!r}")
        prefix, _, local = tok.text.partition(":")
        prefix += ":"
        if prefix not in self.prefixes:
            raise self.fail(tok, f"prefix {prefix!r} is not declared")
        # A local name may escape punctuation with a backslash; what it
        # expands to must still be an IRI.
        local = _LOCAL_ESCAPE.sub(lambda m: m.group(1), local)
        bad = next((c for c in local if c in _NOT_IN_IRI), None)
        if bad is not None:
            raise self.fail(tok, f"character {bad!r} is not allowed in an IRI")
        return self.prefixes[prefix] + local

    def literal(self, tok: _Tok) -> Literal:
        if tok.language is not None:
            return Literal(tok.text, RDF + "PlainLiteral", tok.language)
        if tok.datatype is not None:
            return Literal(tok.text, self.iri(tok.datatype))
        return Literal(tok.text, XSD + "string")

    def leaf(self, item, role) -> Value:
        """A role's value from an atom token."""
        if isinstance(role, tuple):
            raise self.fail(item, f"expected a parenthesised list of {role[1]} arguments, found {item.text!r}")
        if not isinstance(item, _Tok):
            raise self.fail(item, f"expected {role}, found {item.keyword or 'a parenthesised list'}(")
        if role == INT:
            if item.kind != "word" or not item.text.isdigit():
                raise self.fail(item, f"expected a non-negative integer, found {item.text!r}")
            return int(item.text)
        if role in (LIT, DARG) and item.kind == "string":
            return self.literal(item)
        if item.kind == "string":
            if role == AVAL:
                return self.literal(item)
            raise self.fail(item, f"expected {role}, found a literal")
        if item.kind == "blank":
            if role in (IND, IARG, AVAL, ASUBJ):
                return Anonymous(item.text[2:])
            raise self.fail(item, f"expected {role}, found an anonymous individual")
        if role in (LIT, DARG, INT):
            raise self.fail(item, f"expected {role}, found {item.text!r}")
        iri = self.iri(item)
        if role in (IRI_R, AVAL, ASUBJ):
            return IRI(iri)
        if role in (ENTITY, ATOM, BODY, HEAD):
            raise self.fail(item, f"expected {role}, found {item.text!r}")
        return Entity(_ENTITY_KIND[role], iri)

    def match(self, group: _Group, form, items: list) -> List[Tuple[str, str, list]]:
        """Assigns the items to the argument slots of the form: (role, count, items)."""
        singles = sum(1 for _, count in form if count in (ONE, GROUP))
        spread = [k for k, (_, count) in enumerate(form) if count in (MANY, MANY2, ANY)]
        optional = [k for k, (_, count) in enumerate(form) if count == OPT]
        slots, at = [], 0
        rest = len(items) - singles
        if rest < 0 or (not spread and rest > len(optional)):
            raise self.fail(group, f"{group.keyword}( has {len(items)} arguments, which its form does not allow")
        for role, count in form:
            if count in (ONE, GROUP):
                slots.append((role, count, items[at:at + 1]))
                at += 1
            elif count == OPT:
                n = 1 if rest > 0 else 0
                slots.append((role, count, items[at:at + n]))
                at, rest = at + n, rest - n
            else:
                least = {MANY: 1, MANY2: 2, ANY: 0}[count]
                if rest < least:
                    raise self.fail(group, f"{group.keyword}( needs at least {least} {role} arguments")
                slots.append((role, count, items[at:at + rest]))
                at, rest = at + rest, 0
        return slots

    def typed(self, root, role: str) -> Value:
        """The typed value of one item in a role, over an explicit stack of
        frames (group, name, pending slot items, done values)."""
        if not isinstance(root, _Group):
            return self.leaf(root, role)
        result: List[Value] = []
        stack = [self._frame(root, role)]
        while stack:
            frame = stack[-1]
            if frame["pending"]:
                slot_index, item, child_role = frame["pending"].pop()
                if isinstance(item, _Group):
                    child = self._frame(item, child_role)
                    child["into"] = (frame, slot_index)
                    stack.append(child)
                else:
                    frame["values"][slot_index].append(self.leaf(item, child_role))
                continue
            stack.pop()
            value = self._build(frame)
            if "into" in frame:
                parent, slot_index = frame["into"]
                parent["values"][slot_index].append(value)
            else:
                result.append(value)
        return result[0]

    def _frame(self, group: _Group, role) -> dict:
        """A frame for one group in a role; a bare parenthesised list has
        the role (GROUP, role of its members)."""
        name = group.keyword
        if isinstance(role, tuple):
            if name is not None:
                raise self.fail(group, f"expected a parenthesised list of {role[1]} arguments, found {name}(")
        elif name is None:
            raise self.fail(group, f"expected {role}, found a parenthesised list")
        elif role == ENTITY:
            if name not in _DECLARED_KINDS:
                raise self.fail(group, f"expected an entity (Class(, Datatype(, ...), found {name}(")
        elif role == "axiom":
            if name not in AXIOM_NAMES:
                raise self.fail(group, f"{name}( is not an axiom")
        elif role == "annotation":
            if name != "Annotation":
                raise self.fail(group, f"expected Annotation(, found {name}(")
        elif name not in _ROLE_NAMES.get(role, ()):
            if name in _FORMS or name in _DECLARED_KINDS:
                raise self.fail(group, f"expected {role}, found {name}(")
            raise self.fail(group, f"unknown constructor {name}(")
        items = list(group.items)
        annotations: list = []
        if name in _ANNOTATED:
            while items and isinstance(items[0], _Group) and items[0].keyword == "Annotation":
                annotations.append(items.pop(0))
        if name is None:
            slots = [(role[1], MANY, items)]
        elif name in _DECLARED_KINDS:
            slots = [(IRI_R, ONE, items)] if len(items) == 1 else None
            if slots is None:
                raise self.fail(group, f"{name}( takes exactly one IRI")
        elif name == "DatatypeRestriction":
            if len(items) < 3 or len(items) % 2 == 0:
                raise self.fail(group, "DatatypeRestriction( takes a datatype and facet-literal pairs")
            slots = [(DT, ONE, items[:1]), (IRI_R, "facets", items[1::2]), (LIT, "facets", items[2::2])]
        else:
            slots = self.match(group, _FORMS[name], items)
        pending = []
        for k, (slot_role, count, slot_items) in enumerate(slots):
            role_here = (GROUP, slot_role) if count == GROUP else slot_role
            for it in slot_items:
                pending.append((k, it, role_here))
        slots_n = len(slots)
        if annotations:
            for it in annotations:
                pending.append((slots_n, it, "annotation"))
        pending.reverse()
        return {"group": group, "name": name, "role": role, "slots": slots, "pending": pending,
                "values": [[] for _ in range(slots_n + 1)]}

    def _build(self, frame: dict) -> Value:
        name, slots, values = frame["name"], frame["slots"], frame["values"]
        annotations = tuple(values[-1])
        if name is None:
            return tuple(values[0])
        if name in _DECLARED_KINDS:
            iri = values[0][0]
            return Expr("Entity", (Entity(_DECLARED_KINDS[name], iri.value),))
        if name == "DatatypeRestriction":
            facets = tuple(Expr("FacetRestriction", (f, v)) for f, v in zip(values[1], values[2]))
            return Expr(name, (values[0][0], facets))
        args = []
        for (role, count, _), got in zip(slots, values):
            if count in (ONE, GROUP):
                args.append(got[0])
            elif count == OPT:
                args.append(got[0] if got else None)
            else:
                args.append(tuple(got))
        if name == "Declaration":
            args = [args[0].args[0]]
        if name == "HasKey" and not args[1] and not args[2]:
            raise self.fail(frame["group"], "HasKey( names no property")
        return Expr(name, tuple(args), annotations)


def parse(text: str, name: str = "<string>") -> Ontology:
    """Reads one ontology document; raises OWLSyntaxError on malformed input."""
    lexer = _Lexer(text, name)
    top = _tree(lexer.tokens(), lexer)
    reader = _Reader(lexer)
    onto = Ontology(name=name)
    seen_ontology = False
    for item in top:
        if not isinstance(item, _Group) or item.keyword not in ("Prefix", "Ontology"):
            raise reader.fail(item, "expected Prefix( or Ontology(")
        if seen_ontology:
            raise reader.fail(item, "nothing may follow the ontology")
        if item.keyword == "Prefix":
            _read_prefix(reader, item, onto)
            continue
        seen_ontology = True
        _read_ontology(reader, item, onto)
    if not seen_ontology:
        raise lexer.fail("the document has no Ontology(", lexer.line, lexer.col)
    onto.prefixes = dict(reader.prefixes)
    return onto


def parse_file(path: Union[str, Path]) -> Ontology:
    path = Path(path)
    try:
        text = path.read_text(encoding="utf-8")
    except UnicodeDecodeError as err:
        raise OWLSyntaxError(str(path), 1, 1, f"not UTF-8 text ({err.reason} at byte {err.start})") from None
    return parse(text, str(path))


def _read_prefix(reader: _Reader, group: _Group, onto: Ontology) -> None:
    items = group.items
    if (len(items) != 3 or not isinstance(items[0], _Tok) or items[0].kind != "word"
            or not items[0].text.endswith(":") or items[0].text.count(":") != 1
            or not isinstance(items[1], _Tok) or items[1].kind != "="
            or not isinstance(items[2], _Tok) or items[2].kind != "full"):
        raise reader.fail(group, "a prefix declaration is Prefix(name:=<IRI>)")
    prefix, iri = items[0].text, items[2].text
    standard = _STANDARD_PREFIXES.get(prefix)
    if standard is not None and iri != standard:
        raise reader.fail(items[0], f"the standard prefix {prefix!r} cannot name another IRI")
    if prefix in reader.prefixes and standard is None:
        raise reader.fail(items[0], f"prefix {prefix!r} is declared twice")
    reader.prefixes[prefix] = iri


def _read_ontology(reader: _Reader, group: _Group, onto: Ontology) -> None:
    items = list(group.items)
    iris = []
    while items and isinstance(items[0], _Tok) and len(iris) < 2:
        iris.append(reader.iri(items.pop(0)))
    if iris:
        onto.iri = iris[0]
    if len(iris) > 1:
        onto.version_iri = iris[1]
    while items and isinstance(items[0], _Group) and items[0].keyword == "Import":
        imp = items.pop(0)
        if len(imp.items) != 1 or not isinstance(imp.items[0], _Tok):
            raise reader.fail(imp, "Import( takes one IRI")
        onto.imports.append(reader.iri(imp.items[0]))
    while items and isinstance(items[0], _Group) and items[0].keyword == "Annotation":
        onto.annotations.append(reader.typed(items.pop(0), "annotation"))
    for item in items:
        if not isinstance(item, _Group):
            raise reader.fail(item, f"expected an axiom, found {item.text!r}")
        onto.axioms.append(reader.typed(item, "axiom"))


# ---- Encoded writing ----------------------------------------------------------------

_TAGS = {
    "ObjectInverseOf": 10, "ObjectPropertyChain": 11, "FacetRestriction": 20, "DataIntersectionOf": 21,
    "DataUnionOf": 22, "DataComplementOf": 23, "DataOneOf": 24, "DatatypeRestriction": 25,
    "ObjectIntersectionOf": 30, "ObjectUnionOf": 31, "ObjectComplementOf": 32, "ObjectOneOf": 33,
    "ObjectSomeValuesFrom": 34, "ObjectAllValuesFrom": 35, "ObjectHasValue": 36, "ObjectHasSelf": 37,
    "ObjectMinCardinality": 38, "ObjectMaxCardinality": 39, "ObjectExactCardinality": 40,
    "DataSomeValuesFrom": 41, "DataAllValuesFrom": 42, "DataHasValue": 43, "DataMinCardinality": 44,
    "DataMaxCardinality": 45, "DataExactCardinality": 46, "Annotation": 5,
    "Declaration": 60, "SubClassOf": 61, "EquivalentClasses": 62, "DisjointClasses": 63, "DisjointUnion": 64,
    "SubObjectPropertyOf": 70, "EquivalentObjectProperties": 71, "DisjointObjectProperties": 72,
    "InverseObjectProperties": 73, "ObjectPropertyDomain": 74, "ObjectPropertyRange": 75,
    "FunctionalObjectProperty": 76, "InverseFunctionalObjectProperty": 77, "ReflexiveObjectProperty": 78,
    "IrreflexiveObjectProperty": 79, "SymmetricObjectProperty": 80, "AsymmetricObjectProperty": 81,
    "TransitiveObjectProperty": 82, "SubDataPropertyOf": 90, "EquivalentDataProperties": 91,
    "DisjointDataProperties": 92, "DataPropertyDomain": 93, "DataPropertyRange": 94,
    "FunctionalDataProperty": 95, "DatatypeDefinition": 100, "HasKey": 101, "SameIndividual": 110,
    "DifferentIndividuals": 111, "ClassAssertion": 112, "ObjectPropertyAssertion": 113,
    "NegativeObjectPropertyAssertion": 114, "DataPropertyAssertion": 115, "NegativeDataPropertyAssertion": 116,
    "AnnotationAssertion": 120, "SubAnnotationPropertyOf": 121, "AnnotationPropertyDomain": 122,
    "AnnotationPropertyRange": 123, "Variable": 140, "ClassAtom": 141, "DataRangeAtom": 142,
    "ObjectPropertyAtom": 143, "DataPropertyAtom": 144, "BuiltInAtom": 145, "SameIndividualAtom": 146,
    "DifferentIndividualsAtom": 147, "DLSafeRule": 148,
}
# Repeated arguments the encoded form keeps in order; every other repetition
# is a canonical set.
_SEQUENCES = {"ObjectPropertyChain", "DataSomeValuesFrom", "DataAllValuesFrom", "BuiltInAtom"}
_DEFAULT_FILLER = {CE: Entity("class", THING), DR: Entity("datatype", RDFS_LITERAL)}


def anonymous_scope(document_name: str) -> bytes:
    """The 32-byte scope of a document's anonymous individuals."""
    return hashlib.sha256(b"tarnwick-test/owl-functional-document\x00" + document_name.encode("utf-8")).digest()


def _children(value) -> list:
    if isinstance(value, Expr):
        out = [a for a in value.args if a is not None and not isinstance(a, int)]
        if value.name == "DLSafeRule":
            out = [value.args[0].args[0], value.args[1].args[0]]
        flat = []
        for a in out:
            flat.extend(a if isinstance(a, tuple) else (a,))
        return flat + list(value.annotations)
    if isinstance(value, tuple):
        return list(value)
    if isinstance(value, Literal):
        return []
    return []


def write_value(w: e.DocumentWriter, value, scope: bytes, memo: Optional[dict] = None) -> int:
    """The node handle of a value, written bottom-up over an explicit stack."""
    memo = {} if memo is None else memo
    stack = [(value, False)]
    while stack:
        v, expanded = stack.pop()
        if v in memo:
            continue
        if not expanded:
            stack.append((v, True))
            for child in _children(v):
                if child not in memo:
                    stack.append((child, False))
            continue
        memo[v] = _write_one(w, v, scope, memo)
    return memo[value]


def _write_one(w: e.DocumentWriter, v, scope: bytes, memo: dict) -> int:
    W = e.DocumentWriter
    if isinstance(v, Entity):
        return w.entity(v.kind, v.iri)
    if isinstance(v, IRI):
        return w.iri(v.value)
    if isinstance(v, Anonymous):
        return w.anonymous_individual(scope, v.label.encode("utf-8"))
    if isinstance(v, Literal):
        return w.literal(v.lexical, w.entity("datatype", v.datatype), v.language)
    assert isinstance(v, Expr), v
    name = v.name
    if name in ("Body", "Head"):
        raise AssertionError("rule bodies are written by their rule")
    form = _FORMS.get(name)
    fields: List[e.Field] = []
    if name == "DatatypeRestriction":
        fields = [W.node(memo[v.args[0]]), W.set([memo[f] for f in v.args[1]])]
    elif name == "FacetRestriction":
        fields = [W.node(memo[v.args[0]]), W.node(memo[v.args[1]])]
    elif name == "Declaration":
        fields = [W.node(memo[v.args[0]])]
    elif name == "DLSafeRule":
        fields = [W.set([memo[a] for a in v.args[0].args[0]]), W.set([memo[a] for a in v.args[1].args[0]])]
    else:
        for (role, count), arg in zip(form, v.args):
            if role == INT:
                fields.append(W.integer(arg))
            elif count in (ONE,):
                fields.append(W.node(memo[arg]))
            elif count == OPT:
                fields.append(W.node(memo[arg] if arg is not None else w.entity(
                    _DEFAULT_FILLER[role].kind, _DEFAULT_FILLER[role].iri)))
            elif name in _SEQUENCES:
                fields.append(W.sequence([memo[a] for a in arg]))
            else:
                members = list(dict.fromkeys(memo[a] for a in arg))
                if name in _BOOLEAN and len(members) == 1:
                    # X or X is X: the encoded set cannot hold X twice.
                    return members[0]
                fields.append(W.set(members))
    if name in _ANNOTATED:
        fields.append(W.set([memo[a] for a in v.annotations]))
    return w.add(_TAGS[name], fields)


_BOOLEAN = {"ObjectIntersectionOf", "ObjectUnionOf", "DataIntersectionOf", "DataUnionOf"}
_BOTTOM = {"DisjointClasses": lambda m, ann: Expr("SubClassOf", (m, Entity("class", NOTHING)), ann),
           "DisjointObjectProperties": lambda m, ann: Expr(
               "SubObjectPropertyOf", (m, Entity("object_property", OWL + "bottomObjectProperty")), ann),
           "DisjointDataProperties": lambda m, ann: Expr(
               "SubDataPropertyOf", (m, Entity("data_property", OWL + "bottomDataProperty")), ann),
           "DifferentIndividuals": lambda m, ann: Expr("ClassAssertion", (Entity("class", NOTHING), m), ann)}
_SELF = {"EquivalentClasses": "SubClassOf", "EquivalentObjectProperties": "SubObjectPropertyOf",
         "EquivalentDataProperties": "SubDataPropertyOf"}


def encodable(axiom: Expr) -> List[Expr]:
    """The axiom as axioms the encoded form can hold. Encoded n-ary axioms
    carry canonical sets, where a repeated member would vanish; a repeat
    keeps its meaning here instead: pairwise disjointness with itself
    empties a member, equivalence or sameness with itself says nothing but
    keeps the entity in the signature."""
    name = axiom.name
    if name not in _BOTTOM and name not in _SELF and name not in ("SameIndividual", "DisjointUnion"):
        return [axiom]
    members = axiom.args[-1]
    unique = tuple(dict.fromkeys(members))
    if len(unique) == len(members):
        return [axiom]
    ann = axiom.annotations
    if name in _SELF or name == "SameIndividual":
        if len(unique) >= 2:
            return [Expr(name, (unique,), ann)]
        m = unique[0]
        if name == "SameIndividual":
            return [Expr("ClassAssertion", (Entity("class", THING), m), ann)]
        return [Expr(_SELF[name], (m, m), ann)]
    repeated = [m for m in unique if members.count(m) > 1]
    if name == "DisjointUnion":
        out = [_BOTTOM["DisjointClasses"](m, ann) for m in repeated]
        if len(unique) >= 2:
            return [Expr(name, (axiom.args[0], unique), ann)] + out
        # The union class equals its one member (itself, at worst).
        return encodable(Expr("EquivalentClasses", ((axiom.args[0], unique[0]),), ann)) + out
    out = [_BOTTOM[name](m, ann) for m in repeated]
    if len(unique) >= 2:
        out.insert(0, Expr(name, (unique,), ann))
    return out


def write_axiom(w: e.DocumentWriter, axiom: Expr, scope: bytes, memo: Optional[dict] = None) -> Tuple[int, int]:
    """Writes an axiom (or an ontology annotation) and returns its (root kind,
    node handle)."""
    handle = write_value(w, axiom, scope, memo)
    if axiom.name == "Annotation":
        return e.ROOT_ONTOLOGY_ANNOTATION, handle
    if axiom.name == "DLSafeRule":
        return e.ROOT_EXTENSION, handle
    return e.ROOT_AXIOM, handle


def _roots(onto: Ontology, extra: Sequence[Expr] = ()) -> List[Expr]:
    return list(onto.annotations) + [x for a in list(onto.axioms) + list(extra) for x in encodable(a)]


def document(onto: Ontology, scope: Optional[bytes] = None) -> e.DocumentWriter:
    """One encoded document holding every axiom and ontology annotation."""
    scope = anonymous_scope(onto.name) if scope is None else scope
    w = e.DocumentWriter()
    memo: dict = {}
    for root in _roots(onto):
        w.root(*write_axiom(w, root, scope, memo))
    return w


def slice_writer(onto: Ontology, scope: Optional[bytes] = None,
                 extra: Sequence[Expr] = ()) -> es.SliceProgramWriter:
    """The ontology (plus `extra` axioms) as a slice-program writer, one
    axiom per entry in the order of the file."""
    scope = anonymous_scope(onto.name) if scope is None else scope
    program = es.SliceProgramWriter()
    for root in _roots(onto, extra):
        program.add(lambda w, root=root: write_axiom(w, root, scope))
    return program


# ---- Printing -------------------------------------------------------------------------

_KIND_KEYWORD = {kind: keyword for keyword, kind in _DECLARED_KINDS.items()}


def _quoted(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _pieces(value) -> list:
    """What a value prints as: text, or values still to print, in order."""
    if isinstance(value, Entity) or isinstance(value, IRI):
        return [f"<{value.iri if isinstance(value, Entity) else value.value}>"]
    if isinstance(value, Anonymous):
        return [f"_:{value.label}"]
    if isinstance(value, Literal):
        if value.language is not None:
            return [f"{_quoted(value.lexical)}@{value.language}"]
        return [f"{_quoted(value.lexical)}^^<{value.datatype}>"]
    if isinstance(value, int):
        return [str(value)]
    assert isinstance(value, Expr), value
    name = value.name
    out: list = [f"{name}("] + list(value.annotations)
    if name == "Declaration":
        entity = value.args[0]
        out.append(f"{_KIND_KEYWORD[entity.kind]}(<{entity.iri}>)")
    elif name == "DatatypeRestriction":
        out.append(value.args[0])
        for facet in value.args[1]:
            out += [facet.args[0], facet.args[1]]
    elif name == "HasKey":
        out += [value.args[0], "("] + list(value.args[1]) + [")", "("] + list(value.args[2]) + [")"]
    else:
        for arg in value.args:
            if isinstance(arg, tuple):
                out += list(arg)
            elif arg is not None:
                out.append(arg)
    return out + [")"]


def to_text(onto: Ontology) -> str:
    """The ontology in functional syntax, every IRI written in full, so that
    another tool (or this reader) can read it back; over an explicit stack."""
    lines = []
    header = [f"<{onto.iri}>"] if onto.iri else []
    if onto.version_iri:
        header.append(f"<{onto.version_iri}>")
    lines.append("Ontology(" + " ".join(header))
    lines += [f"Import(<{iri}>)" for iri in onto.imports]
    for root in list(onto.annotations) + list(onto.axioms):
        words: List[str] = []
        stack = [root]
        while stack:
            item = stack.pop()
            if isinstance(item, str):
                words.append(item)
            else:
                stack.extend(reversed(_pieces(item)))
        text = ""
        for word in words:
            if text and not text.endswith("(") and word != ")":
                text += " "
            text += word
        lines.append(text)
    lines.append(")")
    return "\n".join(lines) + "\n"
