"""The writer of encoded columnar documents used by the native tests.

These check the writer on its own, from the layout rules alone: the worked
declaration example column by column, canonical bytes of small nodes by hand,
integer groups, set ordering and sharing. The native suite checks that its C++
twin writes the same bytes.
"""

from __future__ import annotations

import struct
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_docs as ed  # noqa: E402


def u64s(*values: int) -> bytes:
    return b"".join(struct.pack("<Q", v) for v in values)


def test_declaration_example_columns():
    w = ed.DocumentWriter()
    w.root(ed.ROOT_AXIOM, w.declaration(w.entity("class", "a")))
    doc = w.finish()
    assert doc["root_kinds"] == b"\x02"
    assert doc["root_ids"] == struct.pack("<I", 3)
    assert doc["node_tags"] == struct.pack("<3H", 1, 2, 60)
    assert doc["node_field_offsets"] == u64s(0, 1, 3, 5)
    assert doc["field_kinds"] == bytes([2, 5, 1, 1, 6])
    assert doc["field_values"] == u64s(0, 1, 1, 2, 0)
    assert doc["field_lengths"] == u64s(1, 5, 0, 0, 0)
    assert doc["item_kinds"] == doc["item_values"] == doc["item_lengths"] == b""
    assert doc["scalar_bytes"] == b"aclass"


def test_canonical_bytes_by_hand():
    w = ed.DocumentWriter()
    iri = w.iri("a")
    entity = w.entity("class", "a")
    decl = w.declaration(entity)
    assert w.canonical_bytes(iri) == bytes.fromhex("01020161")
    assert w.canonical_bytes(entity) == bytes.fromhex("02 05 05 636c617373 01 04 01020161")
    assert w.canonical_bytes(decl) == bytes.fromhex("3c 01 0e") + w.canonical_bytes(entity) + b"\x06\x00"


@pytest.mark.parametrize(
    "value, groups",
    [(0, "00"), (127, "7f"), (128, "8001"), (300, "ac02"), (2**64 - 1, "ffffffffffffffffff01")],
)
def test_integer_groups(value, groups):
    w = ed.DocumentWriter()
    p = w.entity("object_property", "p")
    c = w.entity("class", "c")
    card = w.add(38, [w.integer(value), w.node(p), w.node(c)])
    assert w.canonical_bytes(card).startswith(b"\x26\x04" + bytes.fromhex(groups))


def test_sets_are_ordered_by_node_bytes_and_shared_nodes_collapse():
    w = ed.DocumentWriter()
    b = w.entity("class", "b")
    a = w.entity("class", "a")
    assert w.entity("class", "a") == a
    eq = w.add(62, [w.set([b, a, b]), w.set([])])
    w.root(ed.ROOT_AXIOM, eq)
    doc = w.finish()
    assert w.node_id(a) < w.node_id(b)
    assert doc["item_values"] == u64s(w.node_id(a), w.node_id(b))
    body = w.canonical_bytes(eq)
    assert body[:3] == b"\x3e\x06\x02"
    assert body[3] == len(w.canonical_bytes(a))
    assert body[4 : 4 + len(w.canonical_bytes(a))] == w.canonical_bytes(a)


def test_node_ids_follow_canonical_order():
    w = ed.mixed_writer()
    order = sorted(range(len(w._nodes)), key=w.canonical_bytes)
    assert [w.node_id(h) for h in order] == list(range(1, len(order) + 1))
    doc = w.finish()
    assert len(doc["node_field_offsets"]) == 8 * (len(order) + 1)
    assert struct.unpack("<Q", doc["node_field_offsets"][-8:])[0] == len(doc["field_kinds"])
