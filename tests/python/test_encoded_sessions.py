"""Sessions built from encoded slices: both input roads, slicing, metadata and
fingerprints, the checkpoint numbering, limits and cancellation, the
service context, hostile arguments, and answers against a brute-force
model search of our own."""

import json
import struct
import sys
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_answers as ea  # noqa: E402
from tests.support import encoded_sessions as es  # noqa: E402
from tests.support import input_docs as d  # noqa: E402
from tests.support import owl_models as om  # noqa: E402
from tarnwick import _native, exceptions  # noqa: E402

A, B, C, D = (("class", n) for n in "ABCD")
r, s, t = (("role", n) for n in "rst")
a, b, c = (("ind", n) for n in "abc")
p = ("dataprop", "p")
INTEGER = ("datatype", "integer")

# A small ontology touching classes, roles, inverses and assertions; its
# axioms are cut into slices in several ways below.
SAMPLE = [
    ("subclass", A, ("some", r, B)),
    ("subclass", B, C),
    ("inverseroles", r, s),
    ("subclass", ("some", s, A), D),
    ("classassertion", A, a),
    ("roleassertion", r, a, b),
    ("subclass", ("and", C, D), ("all", r, C)),
]


def writer(axioms=SAMPLE) -> es.SliceProgramWriter:
    return ea.writer_of(axioms)


def build(slices, road="bytes", **options):
    return ea.build_session(slices, road, **options)


def digests(session):
    return (session.permanent_program_sha256, session.compiler_digest, session.ontology_fingerprint,
            session._debug_source_fingerprints)


def hexes(*values):
    return all(type(v) is str and len(v) == 64 and v == v.lower() and int(v, 16) >= 0 for v in values)


# ---- roads and slicing ------------------------------------------------------------------------

def test_both_roads_give_the_same_session():
    w = writer()
    sessions = {road: build(w.whole(), road) for road in es.ROADS}
    assert {road: x.encoded_compiler_gil_released for road, x in sessions.items()} == {
        "bytes": True, "shared": True, "bytearray": False}
    first = digests(sessions["bytes"])
    assert hexes(*first[:3], *first[3])
    answers = ea.answers_of(sessions["bytes"])
    assert ("owl:Nothing", "A") in answers.subsumptions and answers.types["a"] >= {"A"}
    assert ("a", "r", "b") in answers.edges and ("b", "s", "a") in answers.edges and "D" in answers.types["b"]
    for x in sessions.values():
        assert digests(x) == first
        assert ea.answers_of(x) == answers
        assert x._encoded_service_context_v1() == sessions["bytes"]._encoded_service_context_v1()


def test_one_view_over_a_bytearray_sends_the_construction_down_the_item_road():
    w = writer()
    program = list(w.program(w.whole(), "bytes"))
    record = list(program[0])
    record[9] = memoryview(bytearray(record[9])).toreadonly()
    program[0] = tuple(record)
    session = _native._create_encoded_session_v1(slices=tuple(program), metadata=es.Metadata().record(),
                                                 config=bytes(d.encode_config()),
                                                 cancellation=_native.CancellationHandle())
    assert session.encoded_compiler_gil_released is False
    assert digests(session) == digests(build(w.whole()))


def slicings(w):
    n = len(w.axioms)
    halves = [list(range(0, n, 2)), list(range(1, n, 2))]
    thirds = [list(range(i, n, 3)) for i in range(3)]
    return {
        "whole": w.whole(),
        "two documents": w.cut(halves),
        "three documents": w.cut(thirds),
        "one per axiom": w.cut([[i] for i in range(n)]),
        "include postings": w.selected(thirds, es.POSTING_INCLUDE),
        "exclude postings": w.selected(halves, es.POSTING_EXCLUDE),
    }


@pytest.mark.parametrize("road", ["bytes", "bytearray"])
def test_every_slicing_gives_the_same_session(road):
    w = writer()
    found = {name: build(slices, road) for name, slices in slicings(w).items()}
    expected = digests(found["whole"])
    answers = ea.answers_of(found["whole"])
    for name, session in found.items():
        assert digests(session) == expected, name
        assert ea.answers_of(session) == answers, name


def test_an_anonymous_individual_shared_through_scope_maps_is_one_individual():
    # Slice one asserts a data value of _:x, slice two a class whose members
    # allow only small values: one individual is inconsistent, two are not.
    scope_one, scope_two, shared = b"\x01" * 32, b"\x02" * 32, b"\x03" * 32
    x1, x2 = ("anon", scope_one, b"x"), ("anon", scope_two, b"x")
    small = ("restriction", "integer", ("maxInclusive", 3))
    decl = [("declaration", "class", "A"), ("declaration", "data_property", "p")]
    first = ea.writer_of(decl + [("dataassertion", p, x1, ("int", 5))], with_declarations=False)
    second = ea.writer_of(decl + [("classassertion", A, x2), ("subclass", A, ("dall", p, small))],
                          with_declarations=False)
    maps = [es.scope_map([(scope_one, shared), (scope_two, shared)])]
    slices = []
    for part in (first, second):
        part.scope_maps = maps
        slices += part.whole()
    assert build(slices).check(None)[64] == 0
    for part in (first, second):
        part.scope_maps = []
    unshared = first.whole() + second.whole()
    assert build(unshared).check(None)[64] == 1


# ---- metadata, digests and fingerprints --------------------------------------------------------

def test_an_all_zero_program_digest_is_filled_in_and_then_checked():
    w = writer()
    session = build(w.whole())
    digest = bytes.fromhex(session.permanent_program_sha256)
    again = build(w.whole(), metadata=es.Metadata(permanent_program_sha256=digest))
    assert digests(again) == digests(session)
    wrong = bytearray(digest)
    wrong[5] ^= 1
    with pytest.raises(exceptions.BackendMismatchError) as caught:
        build(w.whole(), metadata=es.Metadata(permanent_program_sha256=bytes(wrong)))
    assert str(caught.value) == "encoded permanent-program digest differs from its metadata"
    assert caught.value.code == "NATIVE_ENCODED_PARITY_MISMATCH"
    assert caught.value.context == {"section": "program_sha256"}


def test_metadata_fingerprints_reach_the_session_unchanged_without_a_deferred_request():
    fingerprints = [bytes([i]) * 32 for i in (7, 8, 9)]
    meta = es.Metadata(compiler_cache_key=b"\x05" * 32, structural_fingerprint=fingerprints[0],
                       logical_fingerprint=fingerprints[1], signature_fingerprint=fingerprints[2])
    session = build(writer().whole(), metadata=meta)
    assert session.ontology_fingerprint == (b"\x05" * 32).hex()
    assert session._debug_source_fingerprints == tuple(f.hex() for f in fingerprints)
    # The logical fingerprint names the generated definitions, so another
    # one gives another program; the compiler digest follows the metadata.
    other = build(writer().whole(), metadata=es.Metadata(logical_fingerprint=b"\x0a" * 32))
    assert other.compiler_digest != session.compiler_digest


def deferred_metadata():
    return es.Metadata(fingerprint_schemas=(2, 2, 2))


@pytest.mark.parametrize("road", ["bytes", "bytearray"])
def test_deferred_fingerprints_give_the_cache_key_of_the_template(road):
    meta, config = deferred_metadata(), d.Config()
    request = es.deferred_request(meta, config, anchor=b"\x11" * 32)
    w = writer()
    whole = build(w.whole(), road, metadata=meta, deferred_fingerprints=request)
    structural, logical, signature = (bytes.fromhex(x) for x in whole._debug_source_fingerprints)
    assert len({structural, logical, signature}) == 3 and bytes(32) not in (structural, logical, signature)
    assert whole.ontology_fingerprint == es.compiler_cache_key(request[4], logical, signature).hex()
    # Cut differently, the ontology is the same: the same fingerprints.
    cut = build(slicings(w)["three documents"], road, metadata=meta, deferred_fingerprints=request)
    assert digests(cut) == digests(whole)
    # The alias mode takes the anchor as the structural fingerprint.
    alias = es.deferred_request(meta, config, anchor=b"\x11" * 32, anchor_alias=True)
    aliased = build(w.whole(), road, metadata=meta, deferred_fingerprints=alias)
    assert aliased._debug_source_fingerprints[1:] == whole._debug_source_fingerprints[1:]


@pytest.mark.parametrize("change,message", [
    (dict(logical_fingerprint=b"\x01" * 32), "versioned deferred metadata does not contain canonical schema-2 "
                                             "placeholders"),
    (dict(fingerprint_schemas=(2, 2, 1)), "versioned deferred metadata does not contain canonical schema-2 "
                                          "placeholders"),
])
def test_deferred_requests_need_placeholder_metadata(change, message):
    meta = deferred_metadata()
    request = es.deferred_request(meta, d.Config(), anchor=b"\x11" * 32)
    for key, value in change.items():
        setattr(meta, key, value)
    with pytest.raises(exceptions.BackendMismatchError, match=message):
        build(writer().whole(), metadata=meta, deferred_fingerprints=request)
    # Without the request the same metadata is fine.
    build(writer().whole(), metadata=meta)


def test_a_template_for_another_configuration_is_refused():
    meta = deferred_metadata()
    request = es.deferred_request(meta, d.Config(blocking="ancestor"), anchor=b"\x11" * 32)
    with pytest.raises(exceptions.BackendMismatchError):
        build(writer().whole(), metadata=meta, deferred_fingerprints=request)


def test_metadata_over_its_cap_is_refused_by_its_label():
    with pytest.raises(exceptions.ResourceLimitError) as caught:
        _native._create_encoded_session_v1(slices=writer().program(writer().whole()), metadata=bytes(4097),
                                           config=bytes(d.encode_config()),
                                           cancellation=_native.CancellationHandle())
    assert "encoded session metadata" in str(caught.value)
    assert caught.value.limit == "encoded session metadata"


def test_checkpoint_zero_is_refused_before_the_metadata_is_read():
    with pytest.raises(exceptions.BackendMismatchError,
                       match="encoded session cancellation checkpoint must be positive"):
        _native._create_encoded_session_v1(slices=(), metadata=b"not metadata", config=b"",
                                           cancellation=_native.CancellationHandle(), cancel_at_checkpoint=0)


def test_contexts_need_profile_validation():
    identity = (1, ())
    with pytest.raises(exceptions.BackendMismatchError, match="encoded profile contexts require profile validation"):
        build(writer().whole(), validate_profile=False, origin_context=identity)
    plain = build(writer().whole(), validate_profile=False)
    assert digests(plain) == digests(build(writer().whole()))


# ---- the profile check ---------------------------------------------------------------------------

# r o s <= s together with s o r <= r makes each depend on the other.
IRREGULAR = [("subrole", ("chain", r, s), s), ("subrole", ("chain", s, r), r)]


def test_an_ontology_outside_the_profile_raises_the_profile_error():
    with pytest.raises(exceptions.OntologyProfileError) as caught:
        build(writer(SAMPLE + IRREGULAR).whole())
    assert str(caught.value).startswith("ontology is outside OWL 2 DL: ")
    assert caught.value.context["rule_ids"] in str(caught.value)
    assert int(caught.value.context["issue_count"]) >= 1


# Enumerations and value restrictions by the individuals they name. An
# anonymous member is outside OWL 2 DL and the profile check must say so
# before the compile sees it, whichever slice holds it; an enumeration of no
# individual passes the profile check but states nothing the compiler can
# put as a nominal, so the construction refuses the root it could not
# compile instead of failing inside the compile.
X = ("anon", b"\x07" * 32, b"x")
NOMINAL_CASES = [
    ("named member", ("oneof", a), None),
    ("anonymous member", ("oneof", X), exceptions.OntologyProfileError),
    ("anonymous beside a named member", ("oneof", X, a), exceptions.OntologyProfileError),
    ("anonymous value", ("hasvalue", r, X), exceptions.OntologyProfileError),
    ("anonymous under a restriction", ("some", r, ("oneof", b, X)), exceptions.OntologyProfileError),
    ("no member", ("oneof",), exceptions.BackendMismatchError),
    ("no member under a restriction", ("some", r, ("oneof",)), exceptions.BackendMismatchError),
]


@pytest.mark.parametrize("expression,refusal", [c[1:] for c in NOMINAL_CASES], ids=[c[0] for c in NOMINAL_CASES])
@pytest.mark.parametrize("cut", ["whole", "two documents"])
def test_nominals_the_compiler_cannot_bind_are_refused_before_it(expression, refusal, cut):
    w = writer([("subclass", A, expression), ("classassertion", A, a), ("roleassertion", r, a, b)])
    slices = w.whole() if cut == "whole" else w.cut([[0, 1], list(range(2, len(w.axioms)))])
    if refusal is None:
        assert ea.answers_of(build(slices)).types["a"] >= {"A"}
        return
    with pytest.raises(refusal) as caught:
        build(slices)
    if refusal is exceptions.OntologyProfileError:
        assert caught.value.context["rule_ids"] == "OWL2DL_ANONYMOUS_CLASS_EXPRESSION"
    else:
        assert "uncompiled logical roots" in str(caught.value)


# ---- checkpoints, cancellation and limits ----------------------------------------------------------

def sweep(build_at):
    """Runs `build_at(n)` for n = 1, 2, ... until it succeeds; returns the
    phases at which the earlier runs stopped."""
    phases = []
    for n in range(1, 100000):
        try:
            build_at(n)
        except exceptions.ReasonerInterruptedError as caught:
            assert caught.context["checkpoint"] == str(n)
            phases.append(caught.context["phase"])
            continue
        return phases
    raise AssertionError("the sweep never finished")


def test_every_checkpoint_of_a_two_slice_construction_stops_it_with_its_phase():
    w = writer()
    slices = w.cut([list(range(0, len(w.axioms), 2)), list(range(1, len(w.axioms), 2))])
    baseline = build(slices)
    phases = sweep(lambda n: build(slices, cancel_at_checkpoint=n))
    assert phases[0] == "profile-program-preflight"
    for phase in ("program-preflight", "merged-object-role", "merged-role-clause-publication",
                  "merged-named-class",
                  "permanent-program-preflight", "permanent-program-publication", "encoded-session-publication",
                  "permanent-program-digest-preflight", "compiler-manifest-publication"):
        assert phase in phases, phase
    order = [phases.index(x) for x in ("profile-program-preflight", "program-preflight", "permanent-program-preflight",
                                       "encoded-session-publication", "compiler-manifest-publication")]
    assert order == sorted(order)
    assert phases[-1] == "compiler-manifest-publication"
    # The item road counts the same checkpoints.
    assert sweep(lambda n: build(slices, "bytearray", cancel_at_checkpoint=n)) == phases
    # Without the profile check its checkpoints are gone, nothing else.
    unchecked = sweep(lambda n: build(slices, validate_profile=False, cancel_at_checkpoint=n))
    assert unchecked == [x for x in phases if not x.startswith("profile-")]
    # Deferred fingerprints add their own.
    meta = deferred_metadata()
    request = es.deferred_request(meta, d.Config(), anchor=b"\x11" * 32)
    deferred = sweep(lambda n: build(slices, metadata=meta, deferred_fingerprints=request, cancel_at_checkpoint=n))
    assert "merged-fingerprint-complete" in deferred and "merged-fingerprint-complete" not in phases
    # A construction that failed at a checkpoint left nothing behind.
    assert digests(build(slices)) == digests(baseline)


def test_an_interrupt_from_another_thread_stops_a_byte_road_construction():
    big = [("subclass", ("class", f"K{i}"), ("some", r, ("class", f"K{i + 1}"))) for i in range(4000)]
    slices = writer(big).whole()
    for _ in range(5):
        handle = _native.CancellationHandle()
        done = threading.Event()

        def interrupt():
            while not done.is_set():
                handle.interrupt("stop")
                time.sleep(0.001)
        started = time.monotonic()
        thread = threading.Thread(target=interrupt)
        thread.start()
        try:
            build(slices, handle=handle)
        except exceptions.ReasonerInterruptedError:
            done.set()
            thread.join()
            assert time.monotonic() - started < 30
            return
        finally:
            done.set()
            thread.join()
    pytest.fail("the construction was never interrupted")


@pytest.mark.parametrize("road", ["bytes", "bytearray"])
def test_a_small_owned_byte_limit_is_named_in_its_error(road):
    with pytest.raises(exceptions.ResourceLimitError) as caught:
        build(writer().whole(), road, max_owned_bytes=64)
    assert caught.value.limit
    # The limit that fits succeeds.
    build(writer().whole(), road, max_owned_bytes=1 << 30)


def test_a_deadline_stops_the_construction():
    handle = _native.CancellationHandle(timeout=1e-9)
    time.sleep(0.01)
    with pytest.raises(exceptions.ReasonerTimeoutError):
        build(writer().whole(), handle=handle)


# ---- the service context ---------------------------------------------------------------------------

def test_the_service_context_lists_the_public_domains():
    session = build(writer().whole())
    text = session._encoded_service_context_v1()
    document = json.loads(text)
    assert list(document) == ["schema_version", "compiler_digest", "permanent_program_sha256",
                              "deterministic_program", "semantic_equality_possible", "domains"]
    assert document["schema_version"] == 3
    assert document["compiler_digest"] == session.compiler_digest
    assert document["permanent_program_sha256"] == session.permanent_program_sha256
    assert [x["kind"] for x in document["domains"]] == ["entity", "class", "object_property", "data_property",
                                                        "individual", "source_literal"]
    names = {x["kind"]: [ea.entity_name(bytes.fromhex(v["key_hex"])) for v in x["values"]]
             for x in document["domains"]}
    assert {"A", "B", "C", "D", "owl:Thing", "owl:Nothing"} <= set(names["class"])
    assert {"r", "s"} <= set(names["object_property"])
    assert names["individual"] == ["a", "b"]
    for domain in document["domains"]:
        ids = [v["identifier"] for v in domain["values"]]
        assert ids == sorted(set(ids))
    assert b" " not in text and session._encoded_service_context_v1() == text


def test_service_context_flags_follow_the_program():
    horn = json.loads(build(writer([("subclass", A, B), ("classassertion", A, a)]).whole())
                      ._encoded_service_context_v1())
    assert (horn["deterministic_program"], horn["semantic_equality_possible"]) == (True, False)
    rich = json.loads(build(writer([("subclass", A, ("or", B, ("max", 1, r, C))), ("classassertion", A, a)]).whole())
                      ._encoded_service_context_v1())
    assert (rich["deterministic_program"], rich["semantic_equality_possible"]) == (False, True)


def test_the_service_context_needs_an_encoded_session():
    program = d.Program(symbols={"class_expression": ["class:A"], "entity": ["class:A"]},
                        predicates=[d.Predicate(d.PredicateKind.CONCEPT, "O", symbol=0)])
    ontology = d.Ontology(program=program, api=(0, 2), model_schema=2, wire=(1, 2))
    plain = _native.create_session(bytes(d.encode_ontology(ontology)), bytes(d.encode_config()),
                                   _native.CancellationHandle())
    for _ in range(2):
        with pytest.raises(exceptions.BackendVersionError) as caught:
            plain._encoded_service_context_v1()
        assert caught.value.code == "NATIVE_ENCODED_CONTEXT_UNAVAILABLE"
        assert str(caught.value) == "native scalar-wire session has no encoded compiler digest"
        plain.close()
    encoded = build(writer().whole())
    encoded.close()
    with pytest.raises(exceptions.DisposedReasonerError):
        encoded._encoded_service_context_v1()


# ---- hostile arguments -----------------------------------------------------------------------------

class Index:
    def __index__(self):
        raise RuntimeError("no index")


class TupleChild(tuple):
    pass


def hostile_cases():
    good = writer().program(writer().whole())
    record = good[0]
    meta = deferred_metadata()
    request = es.deferred_request(meta, d.Config(), anchor=b"\x11" * 32)
    return {
        "slices not a tuple": (dict(slices=list(good)), exceptions.BackendMismatchError),
        "slices a tuple subclass": (dict(slices=TupleChild(good)), exceptions.BackendMismatchError),
        "no slices": (dict(slices=()), exceptions.BackendMismatchError),
        "record too short": (dict(slices=(record[:14],)), exceptions.BackendMismatchError),
        "column not a view": (dict(slices=(record[:4] + (b"x",) + record[5:],)), exceptions.BackendMismatchError),
        "posting mode a bool": (dict(slices=((True,) + record[1:],)), exceptions.BackendMismatchError),
        "metadata text": (dict(metadata="x"), TypeError),
        "metadata short": (dict(metadata=b"\x00" * 10), exceptions.BackendMismatchError),
        "config none": (dict(config=None), TypeError),
        "config garbage": (dict(config=b"garbage"), exceptions.BackendMismatchError),
        "cancellation object": (dict(cancellation=object()), TypeError),
        "validate_profile int": (dict(validate_profile=1), TypeError),
        "max_owned_bytes negative": (dict(max_owned_bytes=-1), (OverflowError, ValueError, TypeError)),
        "max_owned_bytes huge": (dict(max_owned_bytes=1 << 64), (OverflowError, ValueError, TypeError)),
        "max_owned_bytes raising index": (dict(max_owned_bytes=Index()), RuntimeError),
        "checkpoint text": (dict(cancel_at_checkpoint="1"), TypeError),
        "deferred not a tuple": (dict(deferred_fingerprints=list(request), metadata=meta.record()),
                                 exceptions.BackendMismatchError),
        "deferred short": (dict(deferred_fingerprints=request[:4], metadata=meta.record()), exceptions.BackendMismatchError),
        "deferred version 2": (dict(deferred_fingerprints=(2,) + request[1:], metadata=meta.record()),
                               exceptions.BackendMismatchError),
        "deferred unknown kind": (dict(deferred_fingerprints=request[:1] + ("other",) + request[2:], metadata=meta.record()),
                                  exceptions.BackendMismatchError),
        "deferred alias on composite": (dict(deferred_fingerprints=(1, "composite", "overlay-anchor-alias",
                                                                    es.composite_context([b"\1" * 32, b"\2" * 32]),
                                                                    request[4]), metadata=meta.record()),
                                        exceptions.BackendMismatchError),
        "deferred context cut short": (dict(deferred_fingerprints=request[:3] + (request[3][:-1],) + request[4:],
                                            metadata=meta.record()), exceptions.BackendMismatchError),
        "deferred template over its cap": (dict(deferred_fingerprints=request[:4] + (b" " * 65537,), metadata=meta.record()),
                                           exceptions.ResourceLimitError),
        "deferred template nested deep": (dict(deferred_fingerprints=request[:4] + (b"[" * 5000 + b"]" * 5000,),
                                               metadata=meta.record()), exceptions.BackendMismatchError),
        "identity context garbage": (dict(ontology_identity_context=("x",)), exceptions.BackendMismatchError),
    }


@pytest.mark.parametrize("name", list(hostile_cases()))
def test_hostile_arguments_raise_and_poison_nothing(name):
    change, expected = hostile_cases()[name]
    arguments = dict(slices=writer().program(writer().whole()), metadata=es.Metadata().record(),
                     config=bytes(d.encode_config()), cancellation=_native.CancellationHandle())
    arguments.update(change)
    with pytest.raises(expected):
        _native._create_encoded_session_v1(**arguments)
    # The module and a fresh construction are unharmed.
    assert build(writer().whole()).check(None)[64] == 1


def test_the_signature_is_keyword_only():
    doc = _native._create_encoded_session_v1.__text_signature__
    assert doc == ("(*, slices, metadata, config, cancellation, validate_profile=True, "
                   "deferred_fingerprints=None, ontology_identity_context=None, origin_context=None, "
                   "max_owned_bytes=None, cancel_at_checkpoint=None)")
    with pytest.raises(TypeError):
        _native._create_encoded_session_v1(writer().program(writer().whole()))
    assert _native.__all__.index("_create_encoded_session_v1") == _native.__all__.index("create_session") - 1


@pytest.mark.parametrize("n", [2 ** 32, 2 ** 70])
def test_a_cardinality_beyond_32_bits_fails_construction(n):
    with pytest.raises(exceptions.ResourceLimitError, match="cardinality exceeds the unsigned 32-bit IR limit"):
        build(writer([("subclass", A, ("min", n, r, B))]).whole())
    # The largest that fits compiles.
    assert build(writer([("subclass", A, ("min", 2 ** 32 - 1, r, B))]).whole()).check(None)[64] == 1
