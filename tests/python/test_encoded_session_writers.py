"""The test-support writers of encoded session inputs: the shapes the encoded
entry points demand of slice records, the invariants of scope maps, member
tokens, metadata records and structural contexts. (Their agreement with
the native readers is checked by the embedded-interpreter tests; the
committed fuzz seeds by test_fuzz_seeds.py.)"""

import json
import struct
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_docs as e  # noqa: E402
from tests.support import encoded_sessions as es  # noqa: E402
from tests.support import input_docs as d  # noqa: E402


def small_writer(**options) -> es.SliceProgramWriter:
    w = es.SliceProgramWriter(**options)
    w.add(lambda x: (e.ROOT_AXIOM, x.declaration(x.entity("class", "http://x/A"))))
    w.add(lambda x: (e.ROOT_AXIOM, x.sub_class_of(x.entity("class", "http://x/A"), x.entity("class", "http://x/B"))))
    w.add(lambda x: (e.ROOT_AXIOM, x.declaration(x.entity("class", "http://x/B"))))
    return w


@pytest.mark.parametrize("road", es.ROADS)
def test_slice_records_have_the_exact_shape(road):
    w = small_writer(member_tokens=[es.member_token(0)], scope_maps=[es.scope_map([(b"\1" * 32, b"\2" * 32)])])
    program = w.program(w.selected([[0, 1], [2]], es.POSTING_INCLUDE), road)
    assert type(program) is tuple and len(program) == 2
    for record in program:
        assert type(record) is tuple and len(record) == 15
        mode, postings, tokens, maps, *columns = record
        assert type(mode) is int and mode == es.POSTING_INCLUDE
        assert type(tokens) is tuple and all(type(t) is bytes and len(t) == 32 for t in tokens)
        assert type(maps) is tuple and len(maps) == 1
        for view in (postings, *maps, *columns):
            assert type(view) is memoryview and view.readonly and view.format == "B" and view.ndim == 1
            assert view.c_contiguous
        if road == "bytearray":
            assert all(type(v.obj) is bytearray for v in columns)
        else:
            assert all(type(v.obj) is bytes for v in columns)
        if road == "shared":
            assert len({id(v.obj) for v in columns}) == 1
            assert len(columns[0].obj) == sum(len(v) for v in columns)
        else:
            # Each view covers its own object whole (empty columns may share
            # the interpreter's one empty bytes object).
            assert all(len(v.obj) == len(v) for v in columns)
    # The include postings of the two slices are disjoint, one-based and
    # together every root of the document.
    ids = [struct.unpack(f"<{len(r[1]) // 4}I", r[1]) for r in program]
    roots = len(program[0][4])  # one root-kind byte per root
    assert sorted(ids[0] + ids[1]) == list(range(1, roots + 1))


def test_exclude_postings_are_the_complement_of_include():
    w = small_writer()
    parts = [[0], [1, 2]]
    include = w.program(w.selected(parts, es.POSTING_INCLUDE))
    exclude = w.program(w.selected(parts, es.POSTING_EXCLUDE))
    for inc, exc in zip(include, exclude):
        assert exc[0] == es.POSTING_EXCLUDE
        a = set(struct.unpack(f"<{len(inc[1]) // 4}I", inc[1]))
        b = set(struct.unpack(f"<{len(exc[1]) // 4}I", exc[1]))
        assert not a & b and a | b == {1, 2, 3}


@pytest.mark.parametrize("parts", [[[0, 1]], [[0], [1, 2], []], [[0, 5], [1, 2]]])
def test_parts_must_cover_every_axiom(parts):
    with pytest.raises(ValueError):
        small_writer().cut(parts)


@pytest.mark.parametrize("rows,message", [
    ([(b"\1" * 32, b"\1" * 32)], "identity"),
    ([(b"\1" * 32, b"\2" * 32), (b"\1" * 32, b"\3" * 32)], "twice"),
    ([(b"\1" * 31, b"\2" * 32)], "32 bytes"),
])
def test_scope_maps_refuse_what_the_native_check_refuses(rows, message):
    with pytest.raises(ValueError, match=message):
        es.scope_map(rows)


def test_scope_maps_are_sorted_rows_of_64_bytes():
    rows = [(b"\3" * 32, b"\0" * 32), (b"\1" * 32, b"\2" * 32)]
    data = es.scope_map(rows)
    assert len(data) == 128 and data[:32] == b"\1" * 32 and data[64:96] == b"\3" * 32


def test_member_tokens_are_distinct_32_byte_values():
    tokens = {es.member_token(i) for i in range(100)}
    assert len(tokens) == 100 and all(len(t) == 32 for t in tokens)


def test_metadata_record_layout():
    m = es.Metadata(permanent_program_sha256=b"\x5a" * 32, package_version="1.2.3é")
    record = m.record()
    assert len(record) == 192 + len("1.2.3é".encode())
    assert record[128:160] == b"\x5a" * 32 and record[:128] == bytes(128)
    assert struct.unpack_from("<HHIHHII", record, 172) == (0, 2, 2, 1, 2, 1, len("1.2.3é".encode()))
    with pytest.raises(ValueError):
        es.Metadata(logical_fingerprint=bytes(31)).record()


@pytest.mark.parametrize("timeout,text", [(None, "null"), (30.0, "30.0"), (1e-05, "1e-05"), (0.5, "0.5"),
                                          (1.5e16, "1.5e+16"), (30, "30.0")])
def test_template_spells_the_timeout_as_the_native_check_expects(timeout, text):
    template = es.compiler_cache_template(es.Metadata(), d.Config(timeout=timeout))
    assert f'"timeout":{text},'.encode() in template
    parsed = json.loads(template)
    assert list(parsed) == sorted(parsed) and list(parsed["config"]) == sorted(parsed["config"])
    assert parsed["logical_fingerprint"] == "L" * 64 and parsed["signature_fingerprint"] == "S" * 64


def test_key_puts_the_fingerprints_in_and_tags_the_hash():
    import hashlib
    template = es.compiler_cache_template(es.Metadata(), d.Config())
    key = es.compiler_cache_key(template, b"\1" * 32, b"\2" * 32)
    text = template.replace(b"L" * 64, (b"\1" * 32).hex().encode()).replace(b"S" * 64, (b"\2" * 32).hex().encode())
    assert key == hashlib.sha256(b"tarnwick/compiler-cache/v1\0" + text).digest()
    assert key != es.compiler_cache_key(template, b"\2" * 32, b"\1" * 32)


def test_overlay_context_is_87_bytes_and_composites_are_ordered():
    context = es.overlay_context(b"\7" * 32)
    assert len(context) == 87
    assert context.endswith(b"\7" * 32) and context[:37] == b"fesko-core:view-structure-context:v2\0"
    assert len(es.fingerprint_record(b"\0" * 32)) == 40
    composite = es.composite_context([b"\3" * 32, b"\1" * 32])
    assert composite.index(b"\1" * 32) < composite.index(b"\3" * 32)


# ---- Through the native slice reader ------------------------------------------

def profile_writer() -> es.SliceProgramWriter:
    """Axioms whose profile verdict needs the whole ontology: a class used in
    one axiom and declared in another, a name punned as class and datatype
    across axioms, an anonymous individual renamed by the scope map."""
    w = es.SliceProgramWriter(member_tokens=[es.member_token(3)],
                              scope_maps=[es.scope_map([(b"\5" * 32, b"\6" * 32)])])
    w.add(lambda x: (e.ROOT_AXIOM, x.declaration(x.entity("class", "urn:A"))))
    w.add(lambda x: (e.ROOT_AXIOM, x.sub_class_of(x.entity("class", "urn:A"), x.entity("class", "urn:B"))))
    w.add(lambda x: (e.ROOT_AXIOM, x.declaration(x.entity("datatype", "urn:B"))))
    w.add(lambda x: (e.ROOT_AXIOM, x.sub_class_of(
        x.entity("class", "urn:C"), x.add(33, [x.set([x.anonymous_individual(b"\5" * 32, b"k")])]))))
    w.add(lambda x: (e.ROOT_AXIOM, x.declaration(x.entity("class", "urn:C"))))
    return w


def test_every_slicing_and_road_reads_as_the_same_ontology():
    from tarnwick import _native
    probe = _native._encoded_profile_slices_manifest_v1
    w = profile_writer()
    parts = [[0, 3], [1], [2, 4]]
    whole = probe(slices=w.program(w.whole()))
    assert json.loads(whole)["ordered_rule_ids"], "the sample must break a whole-ontology rule"
    for road in es.ROADS:
        for name, slices in (("whole", w.whole()), ("cut", w.cut(parts)),
                             ("include", w.selected(parts, es.POSTING_INCLUDE)),
                             ("exclude", w.selected(parts, es.POSTING_EXCLUDE)),
                             ("exclude nothing", w.selected([list(range(5))], es.POSTING_EXCLUDE))):
            assert probe(slices=w.program(slices, road)) == whole, (road, name)


def test_deferred_requests():
    m, c = es.Metadata(), d.Config(timeout=2.5)
    version, kind, mode, context, template = es.deferred_request(m, c, anchor=b"\1" * 32, anchor_alias=True)
    assert (version, kind, mode) == (1, "overlay", "overlay-anchor-alias")
    assert context == es.overlay_context(b"\1" * 32) and template == es.compiler_cache_template(m, c)
    assert type(context) is bytes and type(template) is bytes
    request = es.deferred_request(m, c, composite=[b"\2" * 32, b"\1" * 32])
    assert request[1:4] == ("composite", "effective", es.composite_context([b"\1" * 32, b"\2" * 32]))
    for wrong in ({}, {"anchor": b"\1" * 32, "composite": [b"\2" * 32]}):
        with pytest.raises(ValueError):
            es.deferred_request(m, c, **wrong)
