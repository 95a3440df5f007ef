"""Small programs, queries and decoders shared by the session tests.

Every program here is written with the test-support document writer; the
metadata carries the core contract the native session requires, and the
fifth metadata digest is the permanent-program digest queries and deltas
must name.
"""

from __future__ import annotations

import hashlib
import json
import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from tests.support import input_docs as d  # noqa: E402
from tarnwick import _native  # noqa: E402

K = d.PredicateKind
XSD = "http://www.w3.org/2001/XMLSchema#"
CONTRACT = dict(api=(0, 2), model_schema=2, wire=(1, 2), adapter_protocol=1)

# Predicates of the small program: A, B, not B, r, C.
A, B, NOT_B, R, C = 0, 1, 2, 3, 4


def small_program() -> d.Program:
    """A(a); r(a, b); A(x) -> B(x); r(x, y) and B(x) -> C(y)."""
    return d.Program(
        symbols={
            "class_expression": ["class:A", "class:B", "class:C"],
            "entity": ["class:A", "class:B", "class:C"],
            "individual": ["individual:a", "individual:b"],
            "object_role": ["object_property:r"],
        },
        predicates=[
            d.Predicate(K.CONCEPT, "O", symbol=0),
            d.Predicate(K.CONCEPT, "O", symbol=1),
            d.Predicate(K.NEGATED_CONCEPT, "O", symbol=1),
            d.Predicate(K.OBJECT_ROLE, "OO", role=0),
            d.Predicate(K.CONCEPT, "O", symbol=2),
        ],
        clauses=[
            d.Clause(body=[(A, [("var", 0)])], head=[(B, [("var", 0)])], provenance=[0]),
            d.Clause(body=[(R, [("var", 0), ("var", 1)]), (B, [("var", 0)])], head=[(C, [("var", 1)])],
                     provenance=[0]),
        ],
        positive_facts=[(A, [("ind", 0)], [0]), (R, [("ind", 0), ("ind", 1)], [0])],
        roles=d.RoleModel(object_roles=1, inverse=[0], top_object=0, bottom_object=0),
    )


def ontology(program: d.Program | None = None, **changes) -> d.Ontology:
    fields = dict(CONTRACT)
    fields.update(changes)
    program = program if program is not None else small_program()
    individuals = list(range(len(program.domain("individual"))))
    return d.Ontology(program=program, named_individuals=individuals, **fields)


def permanent_digest(o: d.Ontology) -> bytes:
    return o.fingerprints[4]


def new_session(program: d.Program | None = None, handle=None, config: d.Config | None = None):
    o = ontology(program)
    handle = handle if handle is not None else _native.CancellationHandle()
    session = _native.create_session(bytes(d.encode_ontology(o)), bytes(d.encode_config(config)), handle)
    return session, o, handle


def query(o: d.Ontology, *, positive=(), negative=(), prefix_from: d.Program | None = None, **changes) -> bytes:
    """An overlay query: the permanent program plus extra facts."""
    overlay = d.clone(o.program)
    overlay.positive_facts = list(overlay.positive_facts) + [(p, args, [0]) for p, args in positive]
    overlay.negative_facts = list(overlay.negative_facts) + [(p, args, [0]) for p, args in negative]
    base = prefix_from if prefix_from is not None else o.program
    fields = dict(permanent_program_digest=permanent_digest(o), overlay=overlay,
                  predicate_prefix=len(base.predicates))
    fields.update(changes)
    return bytes(d.encode_query(d.Query(**fields)))


def result_records(document: bytes, kind: int) -> list[tuple]:
    """Checks the header of a result document and returns its records as
    (outcome, elapsed, reserved, delta rows, disjunctions, backtracks,
    nominal actions, datatype components)."""
    assert document[:8] == b"TRNWTRS\x00"
    version, doc_kind, reserved, total, count, reserved2 = struct.unpack_from("<HHIQII", document, 8)
    assert (version, doc_kind, reserved, reserved2) == (1, kind, 0, 0)
    assert total == len(document)
    assert document[32:64] == hashlib.sha256(document[64:]).digest()
    assert len(document) == 64 + 64 * count
    records = []
    for i in range(count):
        base = 64 + 64 * i
        assert document[base + 1:base + 8] == bytes(7)
        records.append((document[base],) + struct.unpack_from("<7Q", document, base + 8))
    return records


def events(document: bytes) -> list[dict]:
    """Checks the header of an event document and decodes its records."""
    assert document[:8] == b"TRNWTEV\x00"
    version, size, reserved, total, count, strings = struct.unpack_from("<HHIQII", document, 8)
    assert (version, size, reserved) == (1, 80, 0)
    assert total == len(document) == 64 + 80 * count + strings
    assert document[32:64] == hashlib.sha256(document[64:]).digest()
    table = document[64 + 80 * count:]
    out = []
    for i in range(count):
        r = document[64 + 80 * i:64 + 80 * (i + 1)]
        rec_version, op_kind, ev_kind, flags, seq, op_id, completed, total_ = struct.unpack_from("<HBBIQQII", r, 0)
        offset, length = struct.unpack_from("<II", r, 72)
        assert rec_version == 1 and r[65:72] == bytes(7)
        out.append(dict(operation=op_kind, event=ev_kind, flags=flags, sequence=seq, operation_id=op_id,
                        completed=completed, total=total_, digest=r[32:64], answer=r[64],
                        code=table[offset:offset + length].decode() if flags & 2 else None))
    return out


def canonical(value) -> str:
    """Canonical JSON text of a datatype record: sorted keys, no blanks."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def integer_literal(n: int) -> dict:
    token = ("+" if n >= 0 else "-") + format(abs(n), "x")
    return {"comparison": ["ordered-numeric-rational-hex-v1", token, "+1"], "compatibility": "owl2",
            "data_identity": ["numeric-rational-hex-v1", token, "+1"], "datatype_iri": XSD + "integer",
            "language": None, "lexical_form": str(n), "record": "literal_semantic", "schema_version": 1}
