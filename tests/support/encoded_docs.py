"""Writer of encoded columnar documents (eleven columns) for tests.

Nodes are built bottom-up: a node may reference only nodes made before it, so
every node's canonical bytes are known when it is made. Equal structures
collapse into one node, and :meth:`DocumentWriter.finish` numbers the nodes in
the canonical order the native validator demands (ascending canonical bytes)
and lays the columns out: scalars back to back in node and field order,
collection items in node and field order, roots sorted by (kind, node ID).

The native test suite has a C++ twin of this writer; both must write the same
bytes for the same calls (checked under the embedded interpreter).
"""

from __future__ import annotations

import struct
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

__all__ = [
    "COLUMNS",
    "NONE", "NODE", "TEXT", "BYTES", "INTEGER", "ENUM", "SET", "SEQUENCE",
    "ROOT_ONTOLOGY_ANNOTATION", "ROOT_AXIOM", "ROOT_EXTENSION",
    "Field", "DocumentWriter", "leb128",
]

COLUMNS = (
    "root_kinds", "root_ids", "node_tags", "node_field_offsets",
    "field_kinds", "field_values", "field_lengths",
    "item_kinds", "item_values", "item_lengths", "scalar_bytes",
)

NONE, NODE, TEXT, BYTES, INTEGER, ENUM, SET, SEQUENCE = range(8)
ROOT_ONTOLOGY_ANNOTATION, ROOT_AXIOM, ROOT_EXTENSION = 1, 2, 3


def leb128(value: int) -> bytes:
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


@dataclass
class Field:
    kind: int
    node: int = 0
    payload: bytes = b""
    items: Tuple[int, ...] = ()


def _integer_groups(magnitude: bytes) -> bytes:
    value = int.from_bytes(magnitude, "little") if magnitude else 0
    return leb128(value)


class DocumentWriter:
    """Builds one encoded document; handles are indexes of nodes made."""

    def __init__(self) -> None:
        self._nodes: List[Tuple[int, List[Field], bytes]] = []
        self._by_bytes: Dict[bytes, int] = {}
        self._roots: List[Tuple[int, int]] = []

    # Field constructors.
    @staticmethod
    def none() -> Field:
        return Field(NONE)

    @staticmethod
    def node(handle: int) -> Field:
        return Field(NODE, node=handle)

    @staticmethod
    def text(value: str) -> Field:
        return Field(TEXT, payload=value.encode("utf-8"))

    @staticmethod
    def raw_text(value: bytes) -> Field:
        return Field(TEXT, payload=bytes(value))

    @staticmethod
    def bytes(value: bytes) -> Field:
        return Field(BYTES, payload=bytes(value))

    @staticmethod
    def integer(value: int) -> Field:
        return Field(INTEGER, payload=value.to_bytes(max(1, (value.bit_length() + 7) // 8), "little"))

    @staticmethod
    def integer_bytes(little_endian: bytes) -> Field:
        return Field(INTEGER, payload=bytes(little_endian))

    @staticmethod
    def enum(word: str) -> Field:
        return Field(ENUM, payload=word.encode("ascii"))

    @staticmethod
    def set(handles: Sequence[int]) -> Field:
        return Field(SET, items=tuple(handles))

    @staticmethod
    def sequence(handles: Sequence[int]) -> Field:
        return Field(SEQUENCE, items=tuple(handles))

    def canonical_bytes(self, handle: int) -> bytes:
        return self._nodes[handle][2]

    def add(self, tag: int, fields: Sequence[Field]) -> int:
        out = bytearray(leb128(tag))
        kept: List[Field] = []
        for f in fields:
            out.append(f.kind)
            if f.kind == NODE:
                child = self._nodes[f.node][2]
                out += leb128(len(child)) + child
            elif f.kind == INTEGER:
                out += _integer_groups(f.payload)
            elif f.kind in (TEXT, BYTES, ENUM):
                out += leb128(len(f.payload)) + f.payload
            elif f.kind == SET:
                items = sorted(set(f.items), key=lambda h: self._nodes[h][2])
                f = Field(SET, items=tuple(items))
                out += leb128(len(items))
                for h in items:
                    child = self._nodes[h][2]
                    out += leb128(len(child)) + child
            elif f.kind == SEQUENCE:
                out += leb128(len(f.items))
                for h in f.items:
                    child = self._nodes[h][2]
                    out += b"\x01" + leb128(len(child)) + child
            kept.append(f)
        key = bytes(out)
        if key in self._by_bytes:
            return self._by_bytes[key]
        handle = len(self._nodes)
        self._by_bytes[key] = handle
        self._nodes.append((tag, kept, key))
        return handle

    def root(self, kind: int, handle: int) -> None:
        self._roots.append((kind, handle))

    # Shorthands.
    def iri(self, text: str) -> int:
        return self.add(1, [self.text(text)])

    def entity(self, kind_word: str, iri_text: str) -> int:
        return self.add(2, [self.enum(kind_word), self.node(self.iri(iri_text))])

    def declaration(self, entity: int, annotations: Sequence[int] = ()) -> int:
        return self.add(60, [self.node(entity), self.set(annotations)])

    def sub_class_of(self, sub: int, sup: int, annotations: Sequence[int] = ()) -> int:
        return self.add(61, [self.node(sub), self.node(sup), self.set(annotations)])

    def anonymous_individual(self, scope32: bytes, key: bytes) -> int:
        return self.add(3, [self.bytes(scope32), self.bytes(key)])

    def literal(self, lexical: str, datatype: int, language: Optional[str] = None) -> int:
        return self.add(4, [self.text(lexical), self.node(datatype),
                            self.text(language) if language is not None else self.none()])

    def annotation(self, prop: int, value: int, annotations: Sequence[int] = ()) -> int:
        return self.add(5, [self.node(prop), self.node(value), self.set(annotations)])

    def _order(self) -> List[int]:
        return sorted(range(len(self._nodes)), key=lambda h: self._nodes[h][2])

    def node_ids(self) -> Dict[int, int]:
        """Every handle's one-based node ID, from one sort."""
        return {h: i + 1 for i, h in enumerate(self._order())}

    def node_id(self, handle: int) -> int:
        return self._order().index(handle) + 1

    def finish(self) -> Dict[str, bytes]:
        order = self._order()
        id_of = {h: i + 1 for i, h in enumerate(order)}
        cols = {name: bytearray() for name in COLUMNS}
        roots = sorted({(kind, id_of[h]) for kind, h in self._roots})
        for kind, node_id in roots:
            cols["root_kinds"].append(kind)
            cols["root_ids"] += struct.pack("<I", node_id)
        row = item_row = scalar = 0
        cols["node_field_offsets"] += struct.pack("<Q", 0)

        def put(prefix: str, kind: int, value: int, length: int) -> None:
            cols[prefix + "_kinds"].append(kind)
            cols[prefix + "_values"] += struct.pack("<Q", value)
            cols[prefix + "_lengths"] += struct.pack("<Q", length)

        for h in order:
            tag, fields, _ = self._nodes[h]
            cols["node_tags"] += struct.pack("<H", tag)
            for f in fields:
                if f.kind == NONE:
                    put("field", NONE, 0, 0)
                elif f.kind == NODE:
                    put("field", NODE, id_of[f.node], 0)
                elif f.kind in (TEXT, BYTES, INTEGER, ENUM):
                    put("field", f.kind, scalar, len(f.payload))
                    cols["scalar_bytes"] += f.payload
                    scalar += len(f.payload)
                else:
                    put("field", f.kind, item_row, len(f.items))
                    ids = [id_of[i] for i in f.items]
                    if f.kind == SET:
                        ids.sort()
                    for node_id in ids:
                        put("item", NODE, node_id, 0)
                    item_row += len(ids)
                row += 1
            cols["node_field_offsets"] += struct.pack("<Q", row)
        return {name: bytes(value) for name, value in cols.items()}


def mixed_writer() -> DocumentWriter:
    """The same document as the native tests' mixed fixture."""
    w = DocumentWriter()
    a = w.entity("class", "http://x/A")
    b = w.entity("class", "http://x/B")
    p = w.entity("object_property", "http://x/p")
    label = w.entity("annotation_property", "http://x/label")
    string = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string")
    text = w.literal("hello", string, "en")
    note = w.annotation(label, text)
    card = w.add(38, [w.integer(300), w.node(p), w.node(b)])
    both = w.add(30, [w.set([a, card])])
    w.root(ROOT_AXIOM, w.declaration(a))
    w.root(ROOT_AXIOM, w.declaration(b))
    w.root(ROOT_AXIOM, w.sub_class_of(both, b, [note]))
    anon = w.anonymous_individual(bytes(range(32)), b"k1")
    w.root(ROOT_AXIOM, w.add(112, [w.node(a), w.node(anon), w.set([])]))
    x = w.add(140, [w.node(w.iri("urn:var:x"))])
    body = w.add(141, [w.node(a), w.node(x)])
    head = w.add(141, [w.node(b), w.node(x)])
    w.root(ROOT_EXTENSION, w.add(148, [w.set([body]), w.set([head]), w.set([])]))
    w.root(ROOT_ONTOLOGY_ANNOTATION, note)
    return w
