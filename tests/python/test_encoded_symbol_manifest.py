"""The symbol manifest probe over documents from the encoded-document writer.

The probe reads the eleven columns through the item view, validates them,
extracts the document's symbols and returns the manifest JSON. These tests
check what the manifest says about small documents (which entities get a
symbol, which are declared, the built-ins), its exact bytes for one document
written out by hand, and that every kind of bad argument becomes the module's
own exception.
"""

from __future__ import annotations

import array
import json
import struct
import sys
from pathlib import Path

import pytest

from tarnwick import _native, exceptions

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_docs as ed  # noqa: E402

probe = _native._encoded_symbol_manifest_v1

THING = "http://www.w3.org/2002/07/owl#Thing"
NOTHING = "http://www.w3.org/2002/07/owl#Nothing"
LITERAL = "http://www.w3.org/2000/01/rdf-schema#Literal"
XSD_STRING = "http://www.w3.org/2001/XMLSchema#string"
BUILT_INS = ["class:" + THING, "class:" + NOTHING, "datatype:" + LITERAL]


def views(doc):
    return {name: memoryview(doc[name]) for name in ed.COLUMNS}


def run(writer):
    return json.loads(probe(**views(writer.finish())))


def displays(manifest):
    return [s["display"] for s in manifest["entity_symbols"]]


def symbol_ids(manifest):
    return {s["display"]: s["identifier"] for s in manifest["entity_symbols"]}


def declared(manifest):
    return [(d["kind"], d["iri"], d["entity_id"]) for d in manifest["declared_entities"]]


# ---- Registration ------------------------------------------------------------

def test_registered_after_the_panic_and_profile_probes_and_before_the_role_manifests():
    names = _native.__all__
    at = names.index("_encoded_symbol_manifest_v1")
    assert names[at - 4:at] == [
        "_debug_encoded_selection_panic_v1", "_encoded_profile_manifest_v1",
        "_encoded_profile_slices_manifest_v1", "_debug_encoded_profile_context_cancel_v1"]
    assert names[at + 1] == "_encoded_object_role_manifest_v1"
    assert probe.__text_signature__ == (
        "(*, root_kinds, root_ids, node_tags, node_field_offsets, field_kinds, field_values, "
        "field_lengths, item_kinds, item_values, item_lengths, scalar_bytes)")


# ---- What the manifest says --------------------------------------------------

def test_single_declaration_manifest_bytes():
    w = ed.DocumentWriter()
    w.root(ed.ROOT_AXIOM, w.declaration(w.entity("class", "urn:a")))

    def entry(identifier, key_hex, display):
        return ('{"identifier":%d,"key_hex":"%s","display":"%s","generated":false,"query_local":false}'
                % (identifier, key_hex, display))

    # Entity(kind, IRI(text)) in canonical bytes: 02, the enum field (05, length,
    # word), the node field (01, length, IRI node 01 02 length text).
    thing = "020505636c6173730126010223" + THING.encode().hex()
    nothing = "020505636c6173730128010225" + NOTHING.encode().hex()
    literal = "0205086461746174797065012f01022c" + LITERAL.encode().hex()
    expected = (
        '{"schema_version":1,'
        '"root_dispatch":[{"kind":"axiom","tag":60,"handler":"Declaration"}],'
        '"entity_symbols":['
        + entry(0, "020505636c617373010801020575726e3a61", "class:urn:a") + ","
        + entry(1, thing, "class:" + THING) + ","
        + entry(2, nothing, "class:" + NOTHING) + ","
        + entry(3, literal, "datatype:" + LITERAL)
        + '],"declared_entities":[{"kind":"class","iri":"urn:a","entity_id":0}]}'
    ).encode()
    got = probe(**views(w.finish()))
    assert type(got) is bytes
    assert got == expected


def test_keys_come_in_reading_order_not_byte_order():
    w = ed.DocumentWriter()
    w.root(ed.ROOT_AXIOM, w.declaration(w.entity("object_property", "urn:p")))
    pairs = []
    json.loads(probe(**views(w.finish())), object_pairs_hook=lambda kv: pairs.append([k for k, _ in kv]) or dict(kv))
    assert ["kind", "tag", "handler"] in pairs
    assert ["identifier", "key_hex", "display", "generated", "query_local"] in pairs
    assert ["kind", "iri", "entity_id"] in pairs
    assert pairs[-1] == ["schema_version", "root_dispatch", "entity_symbols", "declared_entities"]


def test_declared_and_used_entities():
    w = ed.DocumentWriter()
    a = w.entity("class", "urn:a")
    b = w.entity("class", "urn:b")
    p = w.entity("object_property", "urn:p")
    some = w.add(34, [w.node(p), w.node(b)])
    w.root(ed.ROOT_AXIOM, w.declaration(a))
    w.root(ed.ROOT_AXIOM, w.declaration(p))
    w.root(ed.ROOT_AXIOM, w.sub_class_of(a, some))
    m = run(w)
    ids = symbol_ids(m)
    # Every used entity has a symbol, numbered in key order (kind word first).
    assert displays(m) == ["class:urn:a", "class:urn:b"] + BUILT_INS[:2] + ["datatype:" + LITERAL,
                                                                         "object_property:urn:p"]
    assert list(ids.values()) == list(range(len(ids)))
    # Only the declared ones are listed, in kind-then-IRI order.
    assert declared(m) == [("class", "urn:a", ids["class:urn:a"]),
                           ("object_property", "urn:p", ids["object_property:urn:p"])]
    assert [r["handler"] for r in m["root_dispatch"]] == ["Declaration", "Declaration", "SubClassOf"]


def test_annotation_only_entities_get_no_symbol_and_no_declaration():
    w = ed.DocumentWriter()
    a = w.entity("class", "urn:a")
    b = w.entity("class", "urn:b")
    label = w.entity("annotation_property", "urn:label")
    seen = w.entity("annotation_property", "urn:seeAlso")
    string = w.entity("datatype", XSD_STRING)
    note = w.annotation(label, w.literal("note", string))
    w.root(ed.ROOT_AXIOM, w.sub_class_of(a, b, [note]))
    # An annotation assertion and an ontology annotation reach nothing either.
    w.root(ed.ROOT_AXIOM, w.add(120, [w.node(seen), w.node(w.iri("urn:subject")),
                                      w.node(w.literal("x", string)), w.set([])]))
    w.root(ed.ROOT_ONTOLOGY_ANNOTATION, w.annotation(seen, w.literal("y", string)))
    m = run(w)
    assert displays(m) == ["class:urn:a", "class:urn:b"] + BUILT_INS
    assert declared(m) == []
    assert [(r["kind"], r["handler"]) for r in m["root_dispatch"]] == [
        ("ontology_annotation", "OntologyAnnotation"), ("axiom", "SubClassOf"), ("axiom", "AnnotationAssertion")]


def test_unreachable_entity_is_never_declared_but_a_declared_one_is_reachable():
    w = ed.DocumentWriter()
    # urn:lonely is in the document only as the property of an annotation on a
    # declaration, which reaches nothing; urn:kept is declared and used nowhere
    # else, and its declaration makes it reachable.
    lonely = w.entity("annotation_property", "urn:lonely")
    kept = w.entity("class", "urn:kept")
    w.root(ed.ROOT_AXIOM, w.declaration(kept, [w.annotation(lonely, w.iri("urn:kept"))]))
    m = run(w)
    assert displays(m) == ["class:urn:kept"] + BUILT_INS
    assert declared(m) == [("class", "urn:kept", 0)]


def test_built_ins_are_always_present_and_never_doubled():
    empty = run(ed.DocumentWriter())
    assert displays(empty) == BUILT_INS
    assert [s["identifier"] for s in empty["entity_symbols"]] == [0, 1, 2]
    assert empty["root_dispatch"] == [] and empty["declared_entities"] == []

    w = ed.DocumentWriter()
    w.root(ed.ROOT_AXIOM, w.sub_class_of(w.entity("class", "urn:a"), w.entity("class", THING)))
    w.root(ed.ROOT_AXIOM, w.declaration(w.entity("class", THING)))
    m = run(w)
    assert displays(m).count("class:" + THING) == 1
    assert displays(m) == ["class:urn:a"] + BUILT_INS
    assert declared(m) == [("class", THING, 1)]


def test_non_ascii_iri_is_written_raw():
    w = ed.DocumentWriter()
    w.root(ed.ROOT_AXIOM, w.declaration(w.entity("class", "urn:caf\u00e9\u20ac")))
    raw = probe(**views(w.finish()))
    assert "urn:caf\u00e9\u20ac".encode() in raw
    assert b"\\u" not in raw


def test_same_manifest_for_any_exact_readonly_byte_view():
    doc = ed.mixed_writer().finish()
    expected = probe(**views(doc))
    # A view into the middle of a larger bytes object, and a read-only view of
    # a bytearray, are both exact unsigned-byte memory views.
    shifted = {n: memoryview(b"\xff\xfe" + doc[n] + b"\x00")[2:2 + len(doc[n])] for n in ed.COLUMNS}
    frozen = {n: memoryview(bytearray(doc[n])).toreadonly() for n in ed.COLUMNS}
    assert probe(**shifted) == expected
    assert probe(**frozen) == expected
    assert json.loads(expected)["declared_entities"] == [
        {"kind": "class", "iri": "http://x/A", "entity_id": 0},
        {"kind": "class", "iri": "http://x/B", "entity_id": 1},
    ]


# ---- Bad arguments -----------------------------------------------------------

def valid_views():
    w = ed.DocumentWriter()
    w.root(ed.ROOT_AXIOM, w.declaration(w.entity("class", "urn:a")))
    return views(w.finish())


def test_binding_layer_refuses_bad_calls_before_reading_columns():
    kw = valid_views()
    with pytest.raises(TypeError, match="positional"):
        probe(kw["root_kinds"], **{k: v for k, v in kw.items() if k != "root_kinds"})
    missing = dict(kw)
    del missing["scalar_bytes"]
    with pytest.raises(TypeError, match="scalar_bytes"):
        probe(**missing)
    with pytest.raises(TypeError, match="unexpected keyword argument 'slices'"):
        probe(slices=(), **kw)
    # The columns are not read at all: garbage in one of them does not matter.
    with pytest.raises(TypeError):
        probe(**dict(kw, root_kinds=object()), extra=1)


class IndexRaises:
    def __index__(self):
        raise RuntimeError("no index")

    def __len__(self):
        return 1

    def __getitem__(self, i):
        return self


class Huge:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        return 300


def released_view():
    view = memoryview(b"\x02")
    view.release()
    return view


@pytest.mark.parametrize("bad, detail", [
    (b"\x02", "is not an exact memoryview"),
    (bytearray(b"\x02"), "is not an exact memoryview"),
    ([2], "is not an exact memoryview"),
    (IndexRaises(), "is not an exact memoryview"),
    (Huge(), "is not an exact memoryview"),
    (None, "is not an exact memoryview"),
    (memoryview(bytearray(b"\x02")), "is writable"),
    (released_view(), "has invalid readonly metadata"),
    (memoryview(b"\x02\x00").cast("H"), "is not a contiguous one-dimensional unsigned-byte memoryview"),
    (memoryview(b"\x02").cast("b"), "is not a contiguous one-dimensional unsigned-byte memoryview"),
    (memoryview(b"\x02\x00\x00\x00").cast("B", (2, 2)),
     "is not a contiguous one-dimensional unsigned-byte memoryview"),
    (memoryview(b"\x02\x00\x02")[::2], "is not a contiguous one-dimensional unsigned-byte memoryview"),
    (memoryview(array.array("B", [2])).toreadonly(), None),
])
def test_wrong_column_objects_are_refused_by_the_reader(bad, detail):
    kw = valid_views()
    kw["root_kinds"] = bad
    if detail is None:  # an exact read-only unsigned-byte view of another owner is fine
        assert json.loads(probe(**kw))["declared_entities"][0]["iri"] == "urn:a"
        return
    with pytest.raises(exceptions.BackendMismatchError) as info:
        probe(**kw)
    assert str(info.value) == "encoded buffer root_kinds " + detail
    assert info.value.code == "NATIVE_ENCODED_VIEW_INVALID"


def test_first_bad_column_in_column_order_is_reported():
    kw = valid_views()
    kw["scalar_bytes"] = b""
    kw["node_tags"] = [1]
    kw["item_kinds"] = None
    with pytest.raises(exceptions.BackendMismatchError, match="^encoded buffer node_tags "):
        probe(**kw)


def replace_u64(column: bytes, index: int, value: int) -> memoryview:
    out = bytearray(column)
    out[8 * index:8 * index + 8] = struct.pack("<Q", value)
    return memoryview(bytes(out))


def test_values_out_of_range_are_exceptions_never_crashes():
    doc = valid_views()
    cases = [
        dict(root_kinds=memoryview(b"\x09")),
        dict(root_ids=memoryview(struct.pack("<I", 99))),
        dict(root_ids=memoryview(b"\x03\x00")),
        dict(node_tags=memoryview(struct.pack("<3H", 1, 2, 9999))),
        dict(field_kinds=memoryview(b"\x02\x05\x01\x01\xee")),
        dict(field_values=replace_u64(doc["field_values"].tobytes(), 2, 2 ** 64 - 1)),
        dict(node_field_offsets=replace_u64(doc["node_field_offsets"].tobytes(), 3, 2 ** 40)),
        dict(scalar_bytes=memoryview(b"aclaxx")),
    ]
    for change in cases:
        with pytest.raises(exceptions.TarnwickError) as info:
            probe(**dict(doc, **change))
        assert isinstance(info.value, (exceptions.BackendMismatchError, exceptions.ResourceLimitError)), change
        assert info.value.message, change


def test_scalar_range_overflow_is_a_resource_limit_of_structural_validation():
    doc = valid_views()
    # The entity's kind word starts at scalar offset 5; a length of the
    # largest u64 makes its end overflow.
    bad = replace_u64(doc["field_lengths"].tobytes(), 1, 2 ** 64 - 1)
    with pytest.raises(exceptions.ResourceLimitError) as info:
        probe(**dict(doc, field_lengths=bad))
    assert info.value.message == "encoded scalar range overflow"
    assert info.value.limit == "encoded-structural-validation"


def test_iri_contract_violation_fails_even_when_semantically_unreachable():
    w = ed.DocumentWriter()
    # The property of an ontology annotation is read but reaches no symbol.
    label = w.entity("annotation_property", "no colon here")
    w.root(ed.ROOT_ONTOLOGY_ANNOTATION, w.annotation(label, w.iri("urn:x")))
    with pytest.raises(exceptions.TarnwickError) as info:
        probe(**views(w.finish()))
    assert str(info.value) == "encoded entity IRI violates the core model contract"
