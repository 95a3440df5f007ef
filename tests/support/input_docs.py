"""Writer of binary input documents (ontology, configuration, query, delta) for tests.

Documents are built from a compact description: plain Python values for the
symbols, predicates, clauses, facts and models of a clause program. The
result is an :class:`EncodedDocument` that remembers where each section lies,
so a test can start from a valid document and change one field of one record
(``doc.set_u32(Section.ATOMS, 12 * 3 + 4, 99)``) to show exactly one reader
error; every setter re-stamps the content hash so only the intended rule can
fail. Nothing here imports the extension module: the bytes are written from
the layout alone, so the writer can produce fixtures the native readers have
never seen.

Terms are tuples: ``("var", index)`` or ``("var", index, "data")``,
``("ind", individual_id)`` and ``("lit", source_literal_id, data_value_id)``.
An atom is ``(predicate_id, [terms])``; a ground fact is
``(predicate_id, [terms], [provenance ids])``.
"""

from __future__ import annotations

import copy
import hashlib
import struct
from dataclasses import dataclass, field
from enum import IntEnum
from typing import Iterable, Optional, Sequence

__all__ = [
    "Section",
    "DocumentKind",
    "PredicateKind",
    "DOMAIN_ORDER",
    "EncodedDocument",
    "Predicate",
    "Clause",
    "Disjunction",
    "ProvenanceEntry",
    "Automaton",
    "RoleModel",
    "Literal",
    "DatatypeModel",
    "Program",
    "Ontology",
    "Config",
    "Query",
    "Delta",
    "build_document",
    "metadata_record",
    "encode_ontology",
    "encode_config",
    "encode_query",
    "encode_delta",
    "sample_program",
    "sample_ontology",
    "EXPRESSIVITY_FLAGS",
]

MAGIC = b"TRNWINP\x00"
HEADER_BYTES = 72
ABSENT = 0xFFFFFFFF


class DocumentKind(IntEnum):
    ONTOLOGY = 1
    CONFIG = 2
    QUERY = 3
    DELTA = 4


class Section(IntEnum):
    METADATA = 1
    STRINGS = 2
    BLOBS = 3
    U32_POOL = 4
    PROGRAM = 5
    DOMAINS = 6
    SYMBOLS = 7
    PREDICATES = 8
    TERMS = 9
    ATOMS = 10
    GROUND_ATOMS = 11
    CLAUSES = 12
    DISJUNCTIONS = 13
    PROVENANCE = 14
    DIGESTS = 15
    ROLE = 16
    ROLE_PAIRS = 17
    ROLE_CHAINS = 18
    AUTOMATA = 19
    TRANSITIONS = 20
    LITERALS = 21
    DATATYPE = 22
    EXPRESSIVITY = 23
    ENTITIES = 24
    NAMED_INDIVIDUALS = 25
    DATATYPE_DEFINITIONS = 26
    CONFIG = 32
    QUERY = 33
    DELTA = 34
    DELTA_FACTS = 35
    STRING_REFS = 36


RECORD_SIZES = {
    2: 1, 3: 1, 4: 4, 5: 48, 6: 12, 7: 24, 8: 48, 9: 12, 10: 12, 11: 20, 12: 36, 13: 20, 14: 16, 15: 32,
    16: 40, 17: 12, 18: 12, 19: 28, 20: 12, 21: 24, 22: 16, 23: 8, 24: 20, 25: 4, 26: 8, 32: 64, 33: 152,
    34: 108, 35: 16, 36: 8,
}


class PredicateKind(IntEnum):
    CONCEPT = 0
    NEGATED_CONCEPT = 1
    NOMINAL = 2
    NEGATED_NOMINAL = 3
    OBJECT_ROLE = 4
    NEGATED_OBJECT_ROLE = 5
    DATA_ROLE = 6
    NEGATED_DATA_ROLE = 7
    DATA_RANGE = 8
    NEGATED_DATA_RANGE = 9
    EQUALITY = 10
    INEQUALITY = 11
    AT_LEAST_OBJECT = 12
    AT_LEAST_DATA = 13
    ANNOTATED_EQUALITY = 14
    AUTOMATON_STATE = 15
    DISJOINT_GUARD = 16
    ORDERING_GUARD = 17
    NAMED_INDIVIDUAL = 18


# Symbol domains by kind number, and the canonical order they are written in
# (the byte order of their names).
DOMAIN_KINDS = {
    "entity": 0, "class_expression": 1, "data_range": 2, "object_role": 3, "data_property": 4,
    "individual": 5, "source_literal": 6, "data_value": 7,
}
DOMAIN_ORDER = sorted(DOMAIN_KINDS)

EXPRESSIVITY_FLAGS = (
    "inverse_roles", "nominals", "datatypes", "unknown_datatypes", "complex_roles", "number_restrictions",
    "keys", "non_horn", "bottom_properties", "abox",
)


def _u8(v: int) -> bytes:
    return struct.pack("<B", v)


def _u16(v: int) -> bytes:
    return struct.pack("<H", v)


def _u32(v: int) -> bytes:
    return struct.pack("<I", v)


def _u64(v: int) -> bytes:
    return struct.pack("<Q", v)


@dataclass
class SectionDesc:
    kind: int
    data: bytes
    records: Optional[int] = None  # derived from the record size when None
    alignment: int = 8
    flags: int = 0  # 0 required, 1 optional

    def record_count(self) -> int:
        if self.records is not None:
            return self.records
        if self.kind == Section.METADATA:
            return 1
        size = RECORD_SIZES.get(int(self.kind), 0)
        return len(self.data) // size if size else 0


class EncodedDocument:
    """A laid-out document with the offset of each section."""

    def __init__(self, data: bytearray, offsets: dict[int, int]):
        self.data = data
        self.offsets = offsets

    def __bytes__(self) -> bytes:
        return bytes(self.data)

    def rehash(self) -> "EncodedDocument":
        self.data[40:72] = hashlib.sha256(self.data[HEADER_BYTES:]).digest()
        return self

    def at(self, section: int, offset: int) -> int:
        return self.offsets[int(section)] + offset

    def set_bytes(self, section: int, offset: int, value: bytes) -> "EncodedDocument":
        start = self.at(section, offset)
        self.data[start:start + len(value)] = value
        return self.rehash()

    def set_u8(self, section: int, offset: int, value: int) -> "EncodedDocument":
        return self.set_bytes(section, offset, _u8(value))

    def set_u16(self, section: int, offset: int, value: int) -> "EncodedDocument":
        return self.set_bytes(section, offset, _u16(value))

    def set_u32(self, section: int, offset: int, value: int) -> "EncodedDocument":
        return self.set_bytes(section, offset, _u32(value))

    def set_u64(self, section: int, offset: int, value: int) -> "EncodedDocument":
        return self.set_bytes(section, offset, _u64(value))

    def set_header_u32(self, offset: int, value: int) -> "EncodedDocument":
        self.data[offset:offset + 4] = _u32(value)
        return self.rehash()


def build_document(kind: int, sections: Sequence[SectionDesc]) -> EncodedDocument:
    """Header, directory and sections in order, zero padding to each alignment."""
    out = bytearray(MAGIC + _u16(1) + _u16(int(kind)) + _u32(0) + _u64(0) + _u64(HEADER_BYTES)
                    + _u32(len(sections)) + _u32(0) + bytes(32))
    directory = len(out)
    out += bytes(32 * len(sections))
    offsets: dict[int, int] = {}
    for i, s in enumerate(sections):
        while len(out) % s.alignment:
            out.append(0)
        offset = len(out)
        offsets[int(s.kind)] = offset
        out += s.data
        entry = (_u16(int(s.kind)) + _u16(s.flags) + _u32(0) + _u64(offset) + _u64(len(s.data))
                 + _u32(s.record_count()) + _u32(s.alignment))
        out[directory + 32 * i:directory + 32 * (i + 1)] = entry
    out[16:24] = _u64(len(out))
    return EncodedDocument(out, offsets).rehash()


class _Pools:
    def __init__(self) -> None:
        self.strings = bytearray()
        self.blobs = bytearray()
        self.u32s = bytearray()

    def text(self, value: Optional[str | bytes]) -> tuple[int, int]:
        if value is None or len(value) == 0:
            return (0, 0)
        raw = value.encode("utf-8") if isinstance(value, str) else value
        at = len(self.strings)
        self.strings += raw
        return (at, len(raw))

    def blob(self, value: bytes) -> tuple[int, int]:
        at = len(self.blobs)
        self.blobs += value
        return (at, len(value))

    def list(self, values: Iterable[int]) -> tuple[int, int]:
        values = list(values)
        first = len(self.u32s) // 4
        for v in values:
            self.u32s += _u32(v)
        return (first, len(values))


# ---- Program model -----------------------------------------------------------

@dataclass
class Predicate:
    kind: PredicateKind
    sorts: str  # one letter per argument: "O" object, "D" data
    symbol: Optional[int] = None
    role: Optional[int] = None
    cardinality: Optional[int] = None
    filler: Optional[int] = None
    annotation: list[int] = field(default_factory=list)
    key: Optional[str] = None


@dataclass
class Clause:
    body: list
    head: list
    provenance: list[int] = field(default_factory=lambda: [0])
    join_order: Optional[list[int]] = None  # body positions in order by default


@dataclass
class Disjunction:
    disjuncts: list  # ground facts
    provenance: list[int]


@dataclass
class ProvenanceEntry:
    digests: list[bytes]
    generated: bool = False


@dataclass
class Automaton:
    component: int
    states: int
    initial: int
    finals: list[int]
    transitions: list[tuple[int, int, Optional[int]]]  # (source, target, role or None)


@dataclass
class RoleModel:
    object_roles: int = 1
    data_properties: int = 1
    inverse: Optional[list[int]] = None  # identity by default
    top_object: int = 0
    bottom_object: int = 0
    top_data: int = 0
    bottom_data: int = 0
    object_inclusions: list[tuple[int, int]] = field(default_factory=list)
    data_inclusions: list[tuple[int, int]] = field(default_factory=list)
    chains: list[tuple[list[int], int]] = field(default_factory=list)  # (chain, super role)
    non_simple: list[int] = field(default_factory=list)
    automata: list[Automaton] = field(default_factory=list)


@dataclass
class Literal:
    data_value: int
    comparison_key: str
    payload: str  # canonical JSON


@dataclass
class DatatypeModel:
    payload: Optional[str] = None  # canonical JSON; {"data_ranges":[{}...]} by default
    unknown: list[int] = field(default_factory=list)
    literals: list[Literal] = field(default_factory=list)
    definitions: list[tuple[int, int]] = field(default_factory=list)


@dataclass
class Program:
    # Domain name -> list of displays, or of (display, key bytes, flags) tuples
    # (flags: bit 0 generated, bit 1 query-local). Missing domains are empty.
    symbols: dict = field(default_factory=dict)
    predicates: list[Predicate] = field(default_factory=list)
    clauses: list[Clause] = field(default_factory=list)
    positive_facts: list = field(default_factory=list)
    negative_facts: list = field(default_factory=list)
    disjunctions: list[Disjunction] = field(default_factory=list)
    provenance: list[ProvenanceEntry] = field(default_factory=lambda: [ProvenanceEntry([b"\x01" * 32])])
    roles: RoleModel = field(default_factory=RoleModel)
    datatypes: DatatypeModel = field(default_factory=DatatypeModel)
    expressivity: Iterable[str] = ()  # names from EXPRESSIVITY_FLAGS, or "all"

    def domain(self, name: str) -> list:
        return self.symbols.get(name, [])


def _symbol_entry(value) -> tuple[str, bytes, int]:
    if isinstance(value, tuple):
        display, key, flags = (list(value) + [None, 0])[:3]
        return display, key if key is not None else ("k:" + display).encode(), flags
    return value, ("k:" + value).encode(), 0


def _term_bytes(term) -> bytes:
    tag = term[0]
    if tag == "var":
        sort = 1 if len(term) > 2 and term[2] == "data" else 0
        return _u8(0) + _u8(sort) + _u16(0) + _u32(term[1]) + _u32(ABSENT)
    if tag == "ind":
        return _u8(1) + _u8(0) + _u16(0) + _u32(term[1]) + _u32(ABSENT)
    if tag == "lit":
        return _u8(2) + _u8(1) + _u16(0) + _u32(term[1]) + _u32(term[2])
    raise ValueError(f"unknown term {term!r}")


def _program_sections(p: Program, pools: _Pools) -> list[SectionDesc]:
    domains = bytearray()
    symbols = bytearray()
    first = 0
    for name in DOMAIN_ORDER:
        kind = DOMAIN_KINDS[name]
        values = p.domain(name)
        domains += _u8(kind) + bytes(3) + _u32(first) + _u32(len(values))
        for ident, value in enumerate(values):
            display, key, flags = _symbol_entry(value)
            k = pools.blob(key)
            d = pools.text(display)
            symbols += _u32(ident) + _u8(kind) + _u8(flags) + _u16(0) + _u32(k[0]) + _u32(k[1]) + _u32(d[0]) + _u32(d[1])
        first += len(values)

    predicates = bytearray()
    for i, pr in enumerate(p.predicates):
        flags = ((pr.symbol is not None) | (pr.role is not None) << 1 | (pr.cardinality is not None) << 2
                 | (pr.filler is not None) << 3 | (pr.key is not None) << 4)
        sorts = pools.list(0 if c == "O" else 1 for c in pr.sorts)
        annotation = pools.list(pr.annotation)
        key = pools.text(pr.key)
        predicates += _u32(i) + _u16(int(pr.kind)) + _u16(flags) + _u32(sorts[0]) + _u32(sorts[1])
        for value in (pr.symbol, pr.role, pr.cardinality, pr.filler):
            predicates += _u32(ABSENT if value is None else value)
        predicates += _u32(annotation[0]) + _u32(annotation[1]) + _u32(key[0]) + _u32(key[1])

    terms = bytearray()
    atoms = bytearray()
    counters = {"terms": 0, "atoms": 0, "ground": 0}

    def add_terms(args) -> int:
        start = counters["terms"]
        for t in args:
            terms.extend(_term_bytes(t))
        counters["terms"] += len(args)
        return start

    def add_atom(atom) -> None:
        pred, args = atom[0], atom[1]
        start = add_terms(args)
        atoms.extend(_u32(pred) + _u32(start) + _u32(len(args)))
        counters["atoms"] += 1

    clauses = bytearray()
    for i, c in enumerate(p.clauses):
        body_first = counters["atoms"]
        for a in c.body:
            add_atom(a)
        head_first = counters["atoms"]
        for a in c.head:
            add_atom(a)
        prov = pools.list(c.provenance)
        order = pools.list(c.join_order if c.join_order is not None else range(len(c.body)))
        clauses += (_u32(i) + _u32(body_first) + _u32(len(c.body)) + _u32(head_first) + _u32(len(c.head))
                    + _u32(prov[0]) + _u32(prov[1]) + _u32(order[0]) + _u32(order[1]))

    ground = bytearray()

    def add_ground(fact) -> None:
        pred, args, provenance = fact
        start = add_terms(args)
        prov = pools.list(provenance)
        ground.extend(_u32(pred) + _u32(start) + _u32(len(args)) + _u32(prov[0]) + _u32(prov[1]))
        counters["ground"] += 1

    for f in p.positive_facts:
        add_ground(f)
    for f in p.negative_facts:
        add_ground(f)
    disjunctions = bytearray()
    for i, d in enumerate(p.disjunctions):
        start = counters["ground"]
        for f in d.disjuncts:
            add_ground(f)
        prov = pools.list(d.provenance)
        disjunctions += _u32(i) + _u32(start) + _u32(len(d.disjuncts)) + _u32(prov[0]) + _u32(prov[1])

    provenance = bytearray()
    digests = bytearray()
    digest_count = 0
    for i, e in enumerate(p.provenance):
        provenance += _u32(i) + _u8(1 if e.generated else 0) + bytes(3) + _u32(digest_count) + _u32(len(e.digests))
        for d in e.digests:
            digests += d
        digest_count += len(e.digests)

    r = p.roles
    inverse = pools.list(r.inverse if r.inverse is not None else range(r.object_roles))
    non_simple = pools.list(r.non_simple)
    role = (_u32(r.object_roles) + _u32(r.data_properties) + _u32(inverse[0]) + _u32(inverse[1])
            + _u32(non_simple[0]) + _u32(non_simple[1]) + _u32(r.top_object) + _u32(r.bottom_object)
            + _u32(r.top_data) + _u32(r.bottom_data))
    pairs = bytearray()
    for kind, items in ((0, r.object_inclusions), (1, r.data_inclusions)):
        for a, b in items:
            pairs += _u8(kind) + bytes(3) + _u32(a) + _u32(b)
    chains = bytearray()
    for chain, super_role in r.chains:
        ref = pools.list(chain)
        chains += _u32(super_role) + _u32(ref[0]) + _u32(ref[1])
    automata = bytearray()
    transitions = bytearray()
    transition_count = 0
    for a in r.automata:
        finals = pools.list(a.finals)
        automata += (_u32(a.component) + _u32(a.states) + _u32(a.initial) + _u32(finals[0]) + _u32(finals[1])
                     + _u32(transition_count) + _u32(len(a.transitions)))
        for source, target, label in a.transitions:
            transitions += _u32(source) + _u32(target) + _u32(ABSENT if label is None else label)
        transition_count += len(a.transitions)

    dm = p.datatypes
    payload_text = dm.payload
    if payload_text is None:
        payload_text = '{"data_ranges":[' + ",".join("{}" for _ in p.domain("data_range")) + "]}"
    payload = pools.text(payload_text)
    unknown = pools.list(dm.unknown)
    datatype = _u32(payload[0]) + _u32(payload[1]) + _u32(unknown[0]) + _u32(unknown[1])
    literals = bytearray()
    for i, lit in enumerate(dm.literals):
        key = pools.text(lit.comparison_key)
        body = pools.text(lit.payload)
        literals += _u32(i) + _u32(lit.data_value) + _u32(key[0]) + _u32(key[1]) + _u32(body[0]) + _u32(body[1])
    definitions = b"".join(_u32(a) + _u32(b) for a, b in dm.definitions)

    names = EXPRESSIVITY_FLAGS if p.expressivity == "all" else tuple(p.expressivity)
    bits = 0
    for name in names:
        bits |= 1 << EXPRESSIVITY_FLAGS.index(name)
    expressivity = _u32(bits) + _u32(0)

    symbol_count = sum(len(p.domain(n)) for n in DOMAIN_ORDER)
    positives = len(p.positive_facts)
    summary = b"".join(_u32(v) for v in (
        len(DOMAIN_ORDER), symbol_count, len(p.predicates), len(p.clauses), 0, positives, positives,
        len(p.negative_facts), len(p.disjunctions), len(p.provenance), counters["terms"], counters["atoms"]))
    return [
        SectionDesc(Section.PROGRAM, summary), SectionDesc(Section.DOMAINS, bytes(domains)),
        SectionDesc(Section.SYMBOLS, bytes(symbols)), SectionDesc(Section.PREDICATES, bytes(predicates)),
        SectionDesc(Section.TERMS, bytes(terms)), SectionDesc(Section.ATOMS, bytes(atoms)),
        SectionDesc(Section.GROUND_ATOMS, bytes(ground)), SectionDesc(Section.CLAUSES, bytes(clauses)),
        SectionDesc(Section.DISJUNCTIONS, bytes(disjunctions)), SectionDesc(Section.PROVENANCE, bytes(provenance)),
        SectionDesc(Section.DIGESTS, bytes(digests)), SectionDesc(Section.ROLE, role),
        SectionDesc(Section.ROLE_PAIRS, bytes(pairs)), SectionDesc(Section.ROLE_CHAINS, bytes(chains)),
        SectionDesc(Section.AUTOMATA, bytes(automata)), SectionDesc(Section.TRANSITIONS, bytes(transitions)),
        SectionDesc(Section.LITERALS, bytes(literals)), SectionDesc(Section.DATATYPE, datatype),
        SectionDesc(Section.EXPRESSIVITY, expressivity), SectionDesc(Section.DATATYPE_DEFINITIONS, definitions),
    ]


# ---- Documents ---------------------------------------------------------------

@dataclass
class Ontology:
    program: Program
    entities: list[tuple[str, str, int]] = field(default_factory=list)  # (kind, IRI, entity symbol ID)
    named_individuals: list[int] = field(default_factory=list)
    fingerprints: Sequence[bytes] = tuple(bytes(0x10 * (i + 1) + j for j in range(32)) for i in range(5))
    fingerprint_schemas: tuple[int, int, int] = (1, 1, 1)
    api: tuple[int, int] = (1, 0)
    model_schema: int = 1
    wire: tuple[int, int] = (1, 0)
    adapter_protocol: int = 1
    package_version: str = "0.2.0"


def metadata_record(fingerprints: Sequence[bytes], fingerprint_schemas: Sequence[int], api: tuple[int, int],
                    model_schema: int, wire: tuple[int, int], adapter_protocol: int,
                    package_version: str | bytes) -> bytes:
    """The Metadata section: five digests (compiler-cache key, structural,
    logical and signature fingerprints, permanent-program SHA-256), three
    fingerprint schemas, the core contract and the package version text."""
    version = package_version.encode("utf-8") if isinstance(package_version, str) else package_version
    return (b"".join(fingerprints) + b"".join(_u32(v) for v in fingerprint_schemas) + _u16(api[0])
            + _u16(api[1]) + _u32(model_schema) + _u16(wire[0]) + _u16(wire[1])
            + _u32(adapter_protocol) + _u32(len(version)) + version)


def _metadata(o: Ontology) -> bytes:
    return metadata_record(o.fingerprints, o.fingerprint_schemas, o.api, o.model_schema, o.wire,
                           o.adapter_protocol, o.package_version)


def _pool_sections(pools: _Pools, with_blobs_and_u32: bool = True) -> list[SectionDesc]:
    out = [SectionDesc(Section.STRINGS, bytes(pools.strings))]
    if with_blobs_and_u32:
        out += [SectionDesc(Section.BLOBS, bytes(pools.blobs)), SectionDesc(Section.U32_POOL, bytes(pools.u32s))]
    return out


def encode_ontology(o: Ontology) -> EncodedDocument:
    pools = _Pools()
    sections = [SectionDesc(Section.METADATA, _metadata(o))]
    sections += _program_sections(o.program, pools)
    entities = bytearray()
    for kind, iri, symbol in o.entities:
        k = pools.text(kind)
        i = pools.text(iri)
        entities += _u32(k[0]) + _u32(k[1]) + _u32(i[0]) + _u32(i[1]) + _u32(symbol)
    sections.append(SectionDesc(Section.ENTITIES, bytes(entities)))
    sections.append(SectionDesc(Section.NAMED_INDIVIDUALS, b"".join(_u32(v) for v in o.named_individuals)))
    sections += _pool_sections(pools)
    return build_document(DocumentKind.ONTOLOGY, sections)


BACKENDS = ("auto", "python", "native", "verify")
FRESH_ENTITIES = ("disallow", "allow")
INDIVIDUAL_GROUPING = ("by_same_as", "by_name")
UNSUPPORTED_DATATYPES = ("error", "ignore_with_warning")
BLOCKING = ("auto", "anywhere", "validated_anywhere", "ancestor")
EXISTENTIALS = ("auto", "creation_order", "individual_reuse")


@dataclass
class Config:
    timeout: Optional[float] = None
    max_memory_bytes: Optional[int] = None
    passthrough: int = 0
    buffer_changes: bool = False
    disjunction_learning: bool = False
    force_quasi_order_classification: bool = False
    deterministic: bool = False
    backend: str = "native"
    fresh_entities: str = "disallow"
    individual_grouping: str = "by_same_as"
    unsupported_datatypes: str = "error"
    blocking: str = "auto"
    existentials: str = "auto"

    def record(self) -> bytes:
        flags = (self.buffer_changes | self.disjunction_learning << 1 | self.force_quasi_order_classification << 2
                 | self.deterministic << 3 | (self.timeout is not None) << 4 | (self.max_memory_bytes is not None) << 5)
        return (bytes(32) + struct.pack("<d", self.timeout or 0.0) + _u64(self.max_memory_bytes or 0)
                + _u32(self.passthrough) + _u16(flags)
                + bytes([BACKENDS.index(self.backend), FRESH_ENTITIES.index(self.fresh_entities),
                         INDIVIDUAL_GROUPING.index(self.individual_grouping),
                         UNSUPPORTED_DATATYPES.index(self.unsupported_datatypes), BLOCKING.index(self.blocking),
                         EXISTENTIALS.index(self.existentials)])
                + bytes(4))


def encode_config(c: Optional[Config] = None) -> EncodedDocument:
    return build_document(DocumentKind.CONFIG, [SectionDesc(Section.CONFIG, (c or Config()).record())])


@dataclass
class Query:
    permanent_program_digest: bytes = b"\xaa" * 32
    session_query_key: bytes = b"\xbb" * 32
    overlay: Optional[Program] = None  # None: a rebuild query
    overlay_digest: Optional[bytes] = None  # nonzero default when an overlay is given
    predicate_prefix: int = 0
    symbol_prefixes: Optional[dict] = None  # domain name -> count; by default all non-query-local symbols
    reason: Optional[str] = None
    reference_texts: list[str] = field(default_factory=list)
    flags: Optional[int] = None  # derived when None


def encode_query(q: Query) -> EncodedDocument:
    pools = _Pools()
    overlay = q.overlay
    flags = q.flags
    if flags is None:
        flags = (2 if overlay is not None else 1) | (4 if q.reason is not None else 0)
    digest = q.overlay_digest if q.overlay_digest is not None else (b"\x0d" * 32 if overlay is not None else bytes(32))
    prefixes = [0] * 8
    if overlay is not None:
        for name, kind in DOMAIN_KINDS.items():
            shared = [v for v in overlay.domain(name) if not (_symbol_entry(v)[2] & 2)]
            prefixes[kind] = len(shared)
    for name, count in (q.symbol_prefixes or {}).items():
        prefixes[DOMAIN_KINDS[name]] = count
    reason = pools.text(q.reason)
    refs = bytearray()
    for t in q.reference_texts:
        r = pools.text(t)
        refs += _u32(r[0]) + _u32(r[1])
    record = (q.permanent_program_digest + q.session_query_key + digest + _u32(q.predicate_prefix) + _u32(flags)
              + b"".join(_u32(v) for v in prefixes) + _u32(reason[0]) + _u32(reason[1]) + _u32(0)
              + _u32(len(q.reference_texts)))
    sections = [SectionDesc(Section.QUERY, record)]
    if overlay is not None:
        sections += _program_sections(overlay, pools)
    sections.append(SectionDesc(Section.STRING_REFS, bytes(refs)))
    sections += _pool_sections(pools, overlay is not None)
    return build_document(DocumentKind.QUERY, sections)


@dataclass
class Delta:
    base: bytes = b"\xaa" * 32
    target: bytes = b"\xcc" * 32
    compatibility: int = 0
    additions: list[bytes] = field(default_factory=list)  # source digests, sorted
    removals: list[bytes] = field(default_factory=list)
    fact_additions: list = field(default_factory=list)  # (predicate, [terms], negative)
    fact_removals: list = field(default_factory=list)
    reasons: list[str] = field(default_factory=list)


def encode_delta(d: Delta) -> EncodedDocument:
    pools = _Pools()
    digests = b"".join(d.additions) + b"".join(d.removals)
    terms = bytearray()
    facts = bytearray()
    term_count = 0
    for pred, args, negative in list(d.fact_additions) + list(d.fact_removals):
        facts += _u32(pred) + _u32(term_count) + _u32(len(args)) + _u8(negative) + bytes(3)
        for t in args:
            terms += _term_bytes(t)
        term_count += len(args)
    refs = bytearray()
    for t in d.reasons:
        r = pools.text(t)
        refs += _u32(r[0]) + _u32(r[1])
    n_add, n_rem = len(d.additions), len(d.removals)
    f_add, f_rem = len(d.fact_additions), len(d.fact_removals)
    record = (d.base + d.target + _u8(d.compatibility) + bytes(3) + _u32(0) + _u32(n_add) + _u32(n_add)
              + _u32(n_rem) + _u32(0) + _u32(f_add) + _u32(f_add) + _u32(f_rem) + _u32(0) + _u32(len(d.reasons)))
    return build_document(DocumentKind.DELTA, [
        SectionDesc(Section.DELTA, record), SectionDesc(Section.DIGESTS, digests),
        SectionDesc(Section.TERMS, bytes(terms)), SectionDesc(Section.DELTA_FACTS, bytes(facts)),
        SectionDesc(Section.STRING_REFS, bytes(refs)), SectionDesc(Section.STRINGS, bytes(pools.strings)),
    ])


# ---- A small valid program touching every section --------------------------

def sample_program() -> Program:
    """The same sample as the native tests: every section holds at least one record."""
    K = PredicateKind
    return Program(
        symbols={
            "class_expression": ["class:A", "class:B"],
            "data_property": ["data_property:p"],
            "data_range": ["datatype:d"],
            "data_value": ["value:1"],
            "entity": ["class:A", "class:B"],
            "individual": ["individual:a", "individual:b"],
            "object_role": ["object_property:r"],
            "source_literal": ["literal:1"],
        },
        predicates=[
            Predicate(K.CONCEPT, "O", symbol=0),                       # 0 A
            Predicate(K.NEGATED_CONCEPT, "O", symbol=0),               # 1 not A
            Predicate(K.OBJECT_ROLE, "OO", role=0),                    # 2 r
            Predicate(K.CONCEPT, "O", symbol=1),                       # 3 B
            Predicate(K.DATA_RANGE, "D", symbol=0),                    # 4 d
            Predicate(K.DATA_ROLE, "OD", role=0),                      # 5 p
            Predicate(K.AT_LEAST_OBJECT, "O", role=0, cardinality=1, filler=3),
            Predicate(K.NOMINAL, "O", symbol=1, annotation=[0, 1]),
            Predicate(K.AT_LEAST_DATA, "O", role=0, cardinality=2, filler=4, annotation=[0]),
            Predicate(K.AUTOMATON_STATE, "O", annotation=[0, 1], key="automaton:0:1"),
            Predicate(K.ORDERING_GUARD, "OO", key="canonical-object-order"),
            Predicate(K.EQUALITY, "OO"),
            Predicate(K.NAMED_INDIVIDUAL, "O", key="named"),
        ],
        clauses=[
            Clause(body=[(0, [("var", 0)])], head=[(3, [("var", 0)])], provenance=[0]),
            Clause(body=[(2, [("var", 0), ("var", 1)]), (3, [("var", 1)])],
                   head=[(0, [("var", 0)]), (3, [("var", 0)])], provenance=[0, 1], join_order=[1, 0]),
            Clause(body=[(10, [("var", 0), ("var", 1)]), (12, [("var", 0)]), (12, [("var", 1)])],
                   head=[(11, [("var", 0), ("var", 1)])], provenance=[1]),
        ],
        positive_facts=[(0, [("ind", 0)], [0]), (2, [("ind", 0), ("ind", 1)], [1]),
                        (5, [("ind", 0), ("lit", 0, 0)], [0, 1])],
        negative_facts=[(1, [("ind", 1)], [0])],
        disjunctions=[Disjunction([(0, [("ind", 1)], [1]), (3, [("ind", 1)], [1])], [1])],
        provenance=[ProvenanceEntry([b"\x01" * 32, b"\x02" * 32]), ProvenanceEntry([b"\x03" * 32])],
        roles=RoleModel(
            object_roles=3, data_properties=2, inverse=[1, 0, 2], top_object=2, bottom_object=1, top_data=1,
            bottom_data=1, object_inclusions=[(0, 2), (1, 2)], data_inclusions=[(0, 1)], chains=[([0, 0], 0)],
            non_simple=[0], automata=[Automaton(0, 2, 0, [1], [(0, 1, 0), (0, 1, None), (1, 1, 0)])]),
        datatypes=DatatypeModel(payload='{"data_ranges":[{"id":0}]}', unknown=[0],
                                literals=[Literal(0, "integer:1", '{"value":1}')], definitions=[(0, 0)]),
        expressivity=("nominals", "datatypes", "unknown_datatypes", "complex_roles", "number_restrictions", "keys",
                      "non_horn", "abox"),
    )


def sample_ontology() -> Ontology:
    return Ontology(program=sample_program(), entities=[("class", "A", 0), ("class", "B", 1)], named_individuals=[0, 1])


def clone(value):
    """A deep copy, so one field of a shared sample can be changed safely."""
    return copy.deepcopy(value)
