"""The validation, parity and manifest probes over one document and over
slices: what they return on a valid ontology (the same manifest however the
ontology is handed over or cut), the errors of bad input in the order the
arguments are read, the deterministic interruption of the validation slice
program and of the parity probe at each of their checkpoints, and hostile
arguments that must end in an exception, never a crash."""

from __future__ import annotations

import gc
import json
import random
import struct
import sys
import time
from pathlib import Path

import pytest

from tarnwick import _native, exceptions

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_docs as e  # noqa: E402
from tests.support import encoded_sessions as es  # noqa: E402
from tests.support import owl_functional as of  # noqa: E402

X = "http://x/"
COLUMNS_SIGNATURE = ("root_kinds, root_ids, node_tags, node_field_offsets, field_kinds, field_values, "
                     "field_lengths, item_kinds, item_values, item_lengths, scalar_bytes")
FAMILIES = ("object_role", "data_property", "data_property_inclusions", "data_property_hierarchy",
            "simple_object_role", "complex_object_role", "role_characteristic", "object_role_hierarchy",
            "object_role_semantics", "object_role_automata", "role_model", "role_clause")
SELECTION_PANIC = "native encoded-selection validation panic was contained"

# The module functions in registration order.
FUNCTIONS = (
    ["_validate_encoded_columns_v1", "_validate_encoded_selection_v1", "_validate_encoded_slices_v1",
     "_debug_validate_encoded_slices_cancel_v1", "_encoded_permanent_program_parity_v1",
     "_debug_encoded_selection_panic_v1", "_encoded_profile_manifest_v1", "_encoded_profile_slices_manifest_v1",
     "_debug_encoded_profile_context_cancel_v1", "_encoded_symbol_manifest_v1"]
    + [f"_encoded_{f}{s}_manifest_v1" for f in FAMILIES for s in ("", "_slices")]
    + ["_encoded_object_role_accepts_v1", "_encoded_object_role_slices_accepts_v1",
       "_encoded_named_class_manifest_v1", "_encoded_named_class_slices_manifest_v1",
       "_encoded_session_domain_slices_manifest_v1", "self_test", "_create_encoded_session_v1", "create_session"])


def ent(w, kind, name):
    return w.entity(kind, X + name)


def axiom(build):
    return lambda w: (e.ROOT_AXIOM, build(w))


def role_writer() -> es.SliceProgramWriter:
    """Object and data properties with a hierarchy, a chain, a transitive
    role, an existential and assertions: every family has something to say."""
    W = es.SliceProgramWriter()
    W.add(axiom(lambda w: w.declaration(ent(w, "object_property", "p"))))
    W.add(axiom(lambda w: w.add(70, [w.node(ent(w, "object_property", "q")), w.node(ent(w, "object_property", "p")),
                                     w.set([])])))
    W.add(axiom(lambda w: w.add(82, [w.node(ent(w, "object_property", "q")), w.set([])])))
    W.add(axiom(lambda w: w.add(70, [w.node(w.add(11, [w.sequence([ent(w, "object_property", "p"),
                                                                    ent(w, "object_property", "q")])])),
                                     w.node(ent(w, "object_property", "p")), w.set([])])))
    W.add(axiom(lambda w: w.sub_class_of(ent(w, "class", "A"), w.add(34, [w.node(ent(w, "object_property", "p")),
                                                                          w.node(ent(w, "class", "B"))]))))
    W.add(axiom(lambda w: w.add(112, [w.node(ent(w, "class", "A")), w.node(ent(w, "named_individual", "a")),
                                      w.set([])])))
    W.add(axiom(lambda w: w.add(90, [w.node(ent(w, "data_property", "d")), w.node(ent(w, "data_property", "e")),
                                     w.set([])])))
    W.add(axiom(lambda w: w.add(72, [w.set([ent(w, "object_property", "p"), ent(w, "object_property", "r")]),
                                     w.set([])])))
    return W


FINGERPRINT = memoryview(bytes(range(32)))


def columns_of(slices):
    (only,) = slices
    return {name: memoryview(only.columns[name]) for name in e.COLUMNS}


@pytest.fixture(scope="module")
def writer():
    return role_writer()


@pytest.fixture(scope="module")
def cols(writer):
    return columns_of(writer.whole())


def slicings(W):
    """The same ontology whole, cut into documents, and selected by include
    and exclude postings from one document."""
    parts = [[0, 2, 4, 6], [1, 3, 5, 7]]
    return {
        "whole": W.whole(),
        "cut": W.cut(parts),
        "include": W.selected(parts, es.POSTING_INCLUDE),
        "exclude": W.selected(parts, es.POSTING_EXCLUDE),
    }


# ---- Registration ------------------------------------------------------------------

def test_functions_are_registered_in_table_order_with_their_signatures():
    names = _native.__all__
    assert names[:7] == ["__version__", "ABI_VERSION", "IR_SCHEMA_VERSION", "STATE_TRACE_VERSION", "FEATURES",
                         "CancellationHandle", "NativeSession"]
    # Session construction from encoded slices lands with its own branch.
    expected = [f for f in FUNCTIONS if f != "_create_encoded_session_v1" or hasattr(_native, f)]
    assert names[7:] == expected
    for family in FAMILIES:
        assert getattr(_native, f"_encoded_{family}_manifest_v1").__text_signature__ == f"(*, {COLUMNS_SIGNATURE})"
        assert getattr(_native, f"_encoded_{family}_slices_manifest_v1").__text_signature__ == "(*, slices)"
    signatures = {
        "_validate_encoded_columns_v1": f"(*, {COLUMNS_SIGNATURE})",
        "_validate_encoded_selection_v1": f"(*, posting_mode, postings, {COLUMNS_SIGNATURE})",
        "_validate_encoded_slices_v1": "(*, slices, cancellation=None)",
        "_debug_validate_encoded_slices_cancel_v1": "(*, slices, cancel_at_checkpoint)",
        "_encoded_permanent_program_parity_v1":
            "(*, slices, reference_ir, logical_fingerprint=None, max_owned_bytes=None, cancel_at_checkpoint=None)",
        "_encoded_object_role_accepts_v1": f"(*, target_role_id, word_role_ids, {COLUMNS_SIGNATURE})",
        "_encoded_object_role_slices_accepts_v1": "(*, slices, target_role_id, word_role_ids)",
        "_encoded_named_class_manifest_v1": f"(*, logical_fingerprint, {COLUMNS_SIGNATURE})",
        "_encoded_named_class_slices_manifest_v1": "(*, slices, logical_fingerprint=None)",
        "_encoded_session_domain_slices_manifest_v1": "(*, slices, logical_fingerprint=None)",
    }
    for name, signature in signatures.items():
        assert getattr(_native, name).__text_signature__ == signature, name
    assert _native._encoded_permanent_program_parity_v1.__doc__ == (
        "Private exact-parity probe for the encoded permanent-program prerequisite.\n\n"
        "This publishes no session and is deliberately absent from `FEATURES`.")
    assert _native._debug_validate_encoded_slices_cancel_v1.__doc__ == (
        "Deterministically inject cancellation at each private orchestration checkpoint.\n\n"
        "This is test-only evidence for transactional disposal and is not an encoded compiler\n"
        "capability. Production cancellation uses `CancellationHandle` above.")
    assert _native._encoded_object_role_manifest_v1.__doc__ is None


# ---- Valid ontologies ----------------------------------------------------------------

def test_validation_probes_return_none(writer, cols):
    assert _native._validate_encoded_columns_v1(**cols) is None
    assert _native._validate_encoded_selection_v1(posting_mode=0, postings=memoryview(b""), **cols) is None
    for slices in slicings(writer).values():
        program = writer.program(slices)
        assert _native._validate_encoded_slices_v1(slices=program) is None
        assert _native._validate_encoded_slices_v1(slices=program, cancellation=_native.CancellationHandle()) is None


@pytest.mark.parametrize("family", FAMILIES)
def test_every_family_gives_one_manifest_however_the_ontology_is_handed_over(writer, cols, family):
    single = getattr(_native, f"_encoded_{family}_manifest_v1")(**cols)
    assert type(single) is bytes
    document = json.loads(single)
    assert document["schema_version"] == 1
    if family == "role_model":
        assert "family" not in document
    else:
        assert list(document)[:2] == ["schema_version", "family"]
    probe = getattr(_native, f"_encoded_{family}_slices_manifest_v1")
    for name, slices in slicings(writer).items():
        for road in es.ROADS:
            assert probe(slices=writer.program(slices, road)) == single, (name, road)


def test_named_class_manifests_agree_under_one_namespace(writer, cols):
    single = _native._encoded_named_class_manifest_v1(logical_fingerprint=FINGERPRINT, **cols)
    document = json.loads(single)
    assert list(document) == [
        "schema_version", "family", "compiled_roots", "deferred_roots", "class_expression_symbols",
        "class_signature", "data_range_symbols", "individual_symbols", "source_literal_symbols",
        "data_value_symbols", "individual_signature", "named_individuals", "predicates", "clauses",
        "positive_facts", "negative_facts", "provenance"]
    assert document["family"] == "named_class_axioms"
    assert document["positive_facts"] and document["clauses"]
    for slices in slicings(writer).values():
        program = writer.program(slices)
        assert _native._encoded_named_class_slices_manifest_v1(slices=program,
                                                               logical_fingerprint=FINGERPRINT) == single
    # None and an omitted fingerprint are the same; a namespace changes the
    # generated class of the existential.
    program = writer.program(writer.whole())
    bare = _native._encoded_named_class_slices_manifest_v1(slices=program)
    assert _native._encoded_named_class_slices_manifest_v1(slices=program, logical_fingerprint=None) == bare
    assert bare != single


def _small_role_document():
    W = es.SliceProgramWriter()
    W.add(axiom(lambda w: w.add(70, [w.node(ent(w, "object_property", "q")), w.node(ent(w, "object_property", "p")),
                                     w.set([])])))
    W.add(axiom(lambda w: w.declaration(ent(w, "class", "B"))))
    W.add(axiom(lambda w: w.declaration(ent(w, "named_individual", "b"))))
    W.add(axiom(lambda w: w.declaration(ent(w, "object_property", "p"))))
    W.add(axiom(lambda w: w.add(112, [w.node(ent(w, "class", "B")), w.node(ent(w, "named_individual", "b")),
                                      w.set([])])))
    W.add(axiom(lambda w: w.add(112, [w.node(ent(w, "class", "A")), w.node(ent(w, "named_individual", "a")),
                                      w.set([])])))
    return W


def test_golden_manifests_keep_their_declared_member_order():
    W = _small_role_document()
    cols = columns_of(W.whole())
    assert _native._encoded_object_role_hierarchy_manifest_v1(**cols) == (
        b'{"schema_version":1,"family":"object_role_hierarchy","object_components":[[0],[1],[2],[3],[4],[5]],'
        b'"object_component_by_role":[0,1,2,3,4,5],"object_super_components":[[0],[0,1],[2],[3],[4],[4,5]],'
        b'"inverse_component_ids":[4,5,2,3,0,1],"top_component_id":2,"bottom_component_id":3}')
    # Declared entities in the program's order (not by identifier), each with
    # its keys in byte order; the same from any cut.
    domain = (b'{"schema_version":1,"declared_entities":[{"id":1,"iri":"http://x/B","kind":"class"},'
              b'{"id":8,"iri":"http://x/b","kind":"named_individual"},'
              b'{"id":5,"iri":"http://x/p","kind":"object_property"}],"named_individuals":[0,1]}')
    for slices in (W.whole(), W.cut([[0, 5], [1, 2, 3, 4]])):
        assert _native._encoded_session_domain_slices_manifest_v1(slices=W.program(slices)) == domain
    signature = json.loads(_native._encoded_object_role_manifest_v1(**cols))
    assert [s["display"] for s in signature["object_role_symbols"]] == [
        "object_property:http://x/p", "object_property:http://x/q",
        "object_property:http://www.w3.org/2002/07/owl#topObjectProperty",
        "object_property:http://www.w3.org/2002/07/owl#bottomObjectProperty",
        "inverse_object_property:http://x/p", "inverse_object_property:http://x/q"]


# ---- Acceptance ------------------------------------------------------------------------

def _roles(cols):
    """Role IDs by display, from the object-role manifest: named roles by
    their short name, inverses as "inverse p", built-ins by IRI."""
    signature = json.loads(_native._encoded_object_role_manifest_v1(**cols))
    out = {}
    for symbol in signature["object_role_symbols"]:
        kind, iri = symbol["display"].split(":", 1)
        name = iri.replace(X, "")
        out[name if kind == "object_property" else "inverse " + name] = symbol["identifier"]
    return out


def test_acceptance_answers_from_the_hierarchy_and_the_automata(writer, cols):
    roles = _roles(cols)
    p, q = roles["p"], roles["q"]
    bottom = roles["http://www.w3.org/2002/07/owl#bottomObjectProperty"]
    top = roles["http://www.w3.org/2002/07/owl#topObjectProperty"]
    program = writer.program(writer.cut([[0, 1, 2, 3], [4, 5, 6, 7]]))
    cases = [
        (p, (q,), True),        # q is a subproperty of p
        (q, (p,), False),
        (p, (p, q), True),      # the chain p o q
        (q, (q, q), True),      # q is transitive
        (q, (p, q), False),
        (top, (p,), True),
        (p, (), False),
        (roles["inverse p"], (roles["inverse q"],), True),
        (roles["inverse q"], (roles["inverse p"],), False),
    ] + [(target, (bottom,), True) for target in roles.values()]
    for target, word, expected in cases:
        assert _native._encoded_object_role_accepts_v1(target_role_id=target, word_role_ids=word, **cols) is expected
        assert _native._encoded_object_role_slices_accepts_v1(slices=program, target_role_id=target,
                                                              word_role_ids=word) is expected


def test_acceptance_refuses_roles_outside_the_domain(cols):
    n = len(_roles(cols))
    for target, word, label in [(n, (), "target role"), (0, (n,), "word role")]:
        with pytest.raises(exceptions.BackendMismatchError) as raised:
            _native._encoded_object_role_accepts_v1(target_role_id=target, word_role_ids=word, **cols)
        assert str(raised.value) == f"object-role acceptance {label} ID is outside the role domain"


# ---- Bad input -------------------------------------------------------------------------

def lexical_clash_writer() -> es.SliceProgramWriter:
    """A declaration, and a data assertion whose integer literal is outside
    its lexical space: the columns are valid, the named-class stage refuses
    the literal."""
    return of.slice_writer(of.parse(
        "Prefix(:=<http://x/>) Ontology(<http://x/o> Declaration(Class(:A)) "
        'DataPropertyAssertion(:d :a "abc"^^xsd:integer))'))


def test_a_stage_error_stops_every_probe_that_runs_the_stage():
    """The probes that run the named-class stage fail with its error; the
    role probes, which do not, answer."""
    W = lexical_clash_writer()
    cols = columns_of(W.whole())
    program = W.program(W.whole())
    assert type(_native._encoded_object_role_manifest_v1(**cols)) is bytes
    assert type(_native._encoded_data_property_manifest_v1(**cols)) is bytes
    failing = [lambda: _native._encoded_named_class_manifest_v1(logical_fingerprint=FINGERPRINT, **cols),
               lambda: _native._encoded_named_class_slices_manifest_v1(slices=program,
                                                                        logical_fingerprint=FINGERPRINT),
               lambda: _native._validate_encoded_columns_v1(**cols),
               lambda: _native._validate_encoded_slices_v1(slices=program)]
    messages = set()
    for call in failing:
        with pytest.raises(exceptions.TarnwickError) as raised:
            call()
        messages.add(str(raised.value))
    assert messages == {"integer literal is outside its datatype lexical space"}


def test_a_short_collection_is_refused_by_every_probe_before_any_stage():
    """A chain of one role is malformed columns: every probe, the role
    probes included, refuses it with the validator's message."""
    W = es.SliceProgramWriter()
    W.add(axiom(lambda w: w.add(70, [w.node(w.add(11, [w.sequence([ent(w, "object_property", "p")])])),
                                     w.node(ent(w, "object_property", "p")), w.set([])])))
    cols = columns_of(W.whole())
    program = W.program(W.whole())
    calls = [lambda: _native._encoded_object_role_manifest_v1(**cols),
             lambda: _native._encoded_complex_object_role_manifest_v1(**cols),
             lambda: _native._validate_encoded_columns_v1(**cols),
             lambda: _native._validate_encoded_slices_v1(slices=program),
             lambda: _native._encoded_object_role_slices_manifest_v1(slices=program)]
    for call in calls:
        with pytest.raises(exceptions.BackendMismatchError,
                           match="encoded node tag 11 field 0 has fewer than 2 collection items"):
            call()


def test_selection_mode_is_converted_by_the_binding_layer_and_checked_by_the_extraction(cols):
    with pytest.raises(OverflowError):
        _native._validate_encoded_selection_v1(posting_mode=256, postings=memoryview(b""), **cols)
    with pytest.raises(TypeError):
        _native._validate_encoded_selection_v1(posting_mode="0", postings=memoryview(b""), **cols)
    with pytest.raises(exceptions.BackendMismatchError, match="encoded root selection mode is unsupported"):
        _native._validate_encoded_selection_v1(posting_mode=3, postings=memoryview(b""), **cols)
    with pytest.raises(exceptions.BackendMismatchError, match="root postings"):
        _native._validate_encoded_selection_v1(posting_mode=1, postings=b"\1\0\0\0", **cols)


def test_logical_fingerprint_must_be_a_view_of_exactly_32_bytes(writer, cols):
    program = writer.program(writer.whole())
    for bad, message in [(memoryview(bytes(31)), "encoded logical fingerprint must contain exactly 32 bytes"),
                         (memoryview(bytes(33)), "encoded logical fingerprint must contain exactly 32 bytes"),
                         (bytes(32), "logical fingerprint")]:
        for call in (lambda: _native._encoded_named_class_manifest_v1(logical_fingerprint=bad, **cols),
                     lambda: _native._encoded_named_class_slices_manifest_v1(slices=program, logical_fingerprint=bad),
                     lambda: _native._encoded_session_domain_slices_manifest_v1(slices=program,
                                                                                logical_fingerprint=bad)):
            with pytest.raises(exceptions.BackendMismatchError, match=message):
                call()
    # Required on the single document: None is read, and refused.
    with pytest.raises(exceptions.BackendMismatchError, match="logical fingerprint"):
        _native._encoded_named_class_manifest_v1(logical_fingerprint=None, **cols)


def test_leading_arguments_are_read_before_the_columns(cols):
    broken = dict(cols, root_kinds=b"not a view")
    cases = [
        (dict(target_role_id=-1, word_role_ids=()), exceptions.BackendMismatchError,
         "encoded object-role target role ID is outside the nonnegative u32 domain"),
        (dict(target_role_id=2 ** 32, word_role_ids=()), exceptions.BackendMismatchError,
         "encoded object-role target role ID is outside the nonnegative u32 domain"),
        (dict(target_role_id=True, word_role_ids=()), exceptions.BackendMismatchError,
         "encoded object-role target role ID is not an exact integer"),
        (dict(target_role_id=0, word_role_ids=[0]), exceptions.BackendMismatchError,
         "encoded object-role word is not an exact tuple"),
        (dict(target_role_id=0, word_role_ids=(0, 1.0)), exceptions.BackendMismatchError,
         "encoded object-role word item is not an exact integer"),
        (dict(target_role_id=0, word_role_ids=(BadIndex(),)), exceptions.BackendMismatchError,
         "encoded object-role word item is not an exact integer"),
        (dict(target_role_id=BadIndex(), word_role_ids=()), exceptions.BackendMismatchError,
         "encoded object-role target role ID is not an exact integer"),
        (dict(target_role_id=0, word_role_ids=ShiftyTuple((0,))), exceptions.BackendMismatchError,
         "encoded object-role word is not an exact tuple"),
        (dict(target_role_id=0, word_role_ids=(0,) * 1000001), exceptions.ResourceLimitError,
         "object-role acceptance word exceeds its length limit"),
    ]
    for arguments, error, message in cases:
        with pytest.raises(error) as raised:
            _native._encoded_object_role_accepts_v1(**arguments, **broken)
        assert raised.value.message == message


def test_exactly_the_longest_word_passes_the_reader(cols):
    # A million-role word is read; the automaton then runs on it.
    word = (0,) * 1000000
    assert type(_native._encoded_object_role_accepts_v1(target_role_id=0, word_role_ids=word, **cols)) is bool


def test_binding_layer_refuses_bad_calls_before_anything_is_read(cols):
    for name in [f for f in FUNCTIONS if f.startswith(("_validate", "_encoded_", "_debug_validate"))
                 and "profile" not in f]:
        probe = getattr(_native, name)
        with pytest.raises(TypeError):
            probe(1)
        with pytest.raises(TypeError):
            probe(unknown=1)
        with pytest.raises(TypeError):
            probe()


# ---- The debug slice program and the validation handle -----------------------------------

def _phases(program, stop=200):
    phases = []
    for at in range(1, stop):
        try:
            _native._debug_validate_encoded_slices_cancel_v1(slices=program, cancel_at_checkpoint=at)
        except exceptions.ReasonerInterruptedError as raised:
            assert raised.code == "REASONER_INTERRUPTED"
            assert str(raised) == "native encoded compilation was interrupted at a test checkpoint"
            assert raised.context["checkpoint"] == str(at)
            phases.append(raised.context["phase"])
            continue
        return phases
    raise AssertionError("the program never finished")


PER_SLICE = ["source-object-role", "source-data-role", "source-data-inclusion", "source-simple-role",
             "source-complex-role", "source-role-characteristic", "source-named-class", "source-slice"]
MERGED = ["merged-object-role", "merged-data-role", "merged-named-class", "merged-data-inclusion",
          "merged-data-hierarchy", "merged-simple-role", "merged-complex-role", "merged-role-characteristic",
          "merged-object-role-hierarchy", "merged-role-semantics", "merged-role-automata", "merged-role-model",
          "merged-role-clause-publication"]


def _program_sites(phases):
    """The program's own sites, without the symbol transaction's."""
    return [p for p in phases if not p.startswith("source-symbol") and p != "source-declaration-proof"]


def test_debug_cancel_sweep_steps_through_every_site_in_program_order(writer):
    one = _phases(writer.program(writer.whole()))
    assert one[0] == "program-preflight"
    assert _program_sites(one) == ["program-preflight"] + PER_SLICE + MERGED
    two = _phases(writer.program(writer.cut([[0, 2, 4, 6], [1, 3, 5, 7]])))
    assert _program_sites(two) == ["program-preflight"] + PER_SLICE + PER_SLICE + MERGED
    # The symbol transaction's own sites come before the first slice's.
    assert two.index("source-object-role") > max(i for i, p in enumerate(two) if p.startswith("source-symbol"))


def test_debug_cancel_refuses_zero_before_reading_slices():
    with pytest.raises(exceptions.BackendMismatchError, match="encoded cancellation checkpoint must be positive"):
        _native._debug_validate_encoded_slices_cancel_v1(slices="not slices", cancel_at_checkpoint=0)
    with pytest.raises(OverflowError):
        _native._debug_validate_encoded_slices_cancel_v1(slices=(), cancel_at_checkpoint=-1)
    with pytest.raises(exceptions.BackendMismatchError, match="requires at least one slice"):
        _native._debug_validate_encoded_slices_cancel_v1(slices=(), cancel_at_checkpoint=1)


def test_validation_handle_is_polled_from_the_first_site(writer):
    program = writer.program(writer.whole())
    expired = _native.CancellationHandle(timeout=1e-6)
    time.sleep(0.01)
    with pytest.raises(exceptions.ReasonerTimeoutError):
        _native._validate_encoded_slices_v1(slices=program, cancellation=expired)
    interrupted = _native.CancellationHandle()
    interrupted.interrupt("stop here")
    with pytest.raises(exceptions.ReasonerInterruptedError, match="stop here"):
        _native._validate_encoded_slices_v1(slices=program, cancellation=interrupted)
    with pytest.raises(TypeError):
        _native._validate_encoded_slices_v1(slices=program, cancellation=object())


# ---- Parity ----------------------------------------------------------------------------

def test_parity_refusals_come_in_reading_order(writer):
    program = writer.program(writer.whole())
    with pytest.raises(TypeError):
        _native._encoded_permanent_program_parity_v1(slices=program, reference_ir=memoryview(b""))
    with pytest.raises(exceptions.BackendMismatchError, match="permanent-program cancellation checkpoint must be positive"):
        _native._encoded_permanent_program_parity_v1(slices="bad", reference_ir=b"", cancel_at_checkpoint=0)
    with pytest.raises(exceptions.BackendMismatchError, match="logical fingerprint must contain exactly 32 bytes"):
        _native._encoded_permanent_program_parity_v1(slices="bad", reference_ir=b"",
                                                     logical_fingerprint=memoryview(bytes(31)))
    # The reference is read before the slices.
    with pytest.raises(exceptions.TarnwickError) as raised:
        _native._encoded_permanent_program_parity_v1(slices="bad", reference_ir=b"junk")
    assert raised.value.code.startswith("NATIVE_INPUT")


class BadIndex:
    def __index__(self):
        raise ZeroDivisionError("index refused")


def test_hostile_integers_fail_in_the_binding_layer(writer):
    program = writer.program(writer.whole())
    for keyword in ("max_owned_bytes", "cancel_at_checkpoint"):
        with pytest.raises(ZeroDivisionError):
            _native._encoded_permanent_program_parity_v1(slices=program, reference_ir=b"", **{keyword: BadIndex()})
        with pytest.raises(OverflowError):
            _native._encoded_permanent_program_parity_v1(slices=program, reference_ir=b"", **{keyword: 2 ** 64})
    with pytest.raises(ZeroDivisionError):
        _native._debug_validate_encoded_slices_cancel_v1(slices=program, cancel_at_checkpoint=BadIndex())
    with pytest.raises(ZeroDivisionError):
        _native._validate_encoded_selection_v1(posting_mode=BadIndex(), postings=memoryview(b""),
                                               **columns_of(writer.whole()))


class ShiftyTuple(tuple):
    pass


def test_hostile_slices_are_refused_without_harm(writer):
    good = writer.program(writer.whole())
    record = good[0]
    cases = [
        ShiftyTuple(good),
        (ShiftyTuple(record),),
        ((record[0], record[1], record[2], record[3], bytearray(b"x")) + record[5:],),
        (record[:14],),
        ((256,) + record[1:],),
        ((True,) + record[1:],),
        ((0, record[1], [b"x" * 32]) + record[3:],),
    ]
    for slices in cases:
        for probe in (lambda s: _native._validate_encoded_slices_v1(slices=s),
                      lambda s: _native._encoded_role_model_slices_manifest_v1(slices=s),
                      lambda s: _native._encoded_object_role_slices_accepts_v1(slices=s, target_role_id=0,
                                                                               word_role_ids=())):
            with pytest.raises(exceptions.BackendMismatchError):
                probe(slices)
    gc.collect()
    # Nothing was left half-done: the good program still answers.
    assert _native._validate_encoded_slices_v1(slices=good) is None


def test_the_selection_panic_probe_still_contains_its_panic():
    with pytest.raises(exceptions.BackendPoisonedError) as raised:
        _native._debug_encoded_selection_panic_v1()
    assert str(raised.value) == SELECTION_PANIC and raised.value.code == "NATIVE_PANIC"


def test_parity_checkpoints_run_through_the_slice_program_into_the_assembly(writer):
    """Any valid document serves as the reference up to the comparison: the
    sweep stops at every site of the slice program and of the assembly with
    the assembly's words, then meets the first differing section."""
    from tests.support import input_docs as d
    reference = bytes(d.encode_ontology(d.sample_ontology()))
    program = writer.program(writer.cut([[0, 2, 4, 6], [1, 3, 5, 7]]))
    phases = []
    for at in range(1, 400):
        try:
            _native._encoded_permanent_program_parity_v1(slices=program, reference_ir=reference,
                                                         logical_fingerprint=FINGERPRINT, cancel_at_checkpoint=at)
        except exceptions.ReasonerInterruptedError as raised:
            assert str(raised) == "native permanent-program assembly was interrupted at a test checkpoint"
            assert raised.context["checkpoint"] == str(at)
            phases.append(raised.context["phase"])
            continue
        except exceptions.BackendMismatchError as raised:
            assert raised.code == "NATIVE_ENCODED_PARITY_MISMATCH"
            assert raised.context == {"section": "symbol_domains"}
            break
    else:
        raise AssertionError("the parity probe never finished its checkpoints")
    assert _program_sites(phases)[:1 + 2 * len(PER_SLICE) + len(MERGED)] == (
        ["program-preflight"] + PER_SLICE + PER_SLICE + MERGED)
    assembly = phases[phases.index("merged-role-clause-publication") + 1:]
    assert assembly and all(p.startswith("permanent-program-") for p in assembly)
    assert assembly[0] == "permanent-program-preflight" and assembly[-1] == "permanent-program-publication"


def test_selection_probe_validates_only_the_selected_roots():
    """A data assertion the named-class stage refuses; selecting every other
    root, or excluding that one, validates."""
    W = lexical_clash_writer()
    columns, ids = W._document(range(len(W.axioms)))
    cols = {name: memoryview(columns[name]) for name in e.COLUMNS}
    bad = ids[-1]
    good = sorted(set(ids) - {bad})

    def postings(roots):
        return memoryview(b"".join(struct.pack("<I", r) for r in roots))

    assert _native._validate_encoded_selection_v1(posting_mode=1, postings=postings(good), **cols) is None
    assert _native._validate_encoded_selection_v1(posting_mode=2, postings=postings([bad]), **cols) is None
    for mode, roots in [(0, []), (1, [bad]), (2, good)]:
        with pytest.raises(exceptions.TarnwickError, match="outside its datatype lexical space"):
            _native._validate_encoded_selection_v1(posting_mode=mode, postings=postings(roots), **cols)
    with pytest.raises(exceptions.BackendMismatchError, match="ALL encoded root selection carries exclusions"):
        _native._validate_encoded_selection_v1(posting_mode=0, postings=postings([bad]), **cols)


def test_parity_owned_byte_limit_bounds_the_assembly_only(writer):
    from tests.support import input_docs as d
    reference = bytes(d.encode_ontology(d.sample_ontology()))
    program = writer.program(writer.whole())
    with pytest.raises(exceptions.ResourceLimitError) as raised:
        _native._encoded_permanent_program_parity_v1(slices=program, reference_ir=reference,
                                                     logical_fingerprint=FINGERPRINT, max_owned_bytes=1)
    assert "permanent-program" in str(raised.value)
    # A generous limit reaches the comparison, whatever the slice program used.
    with pytest.raises(exceptions.BackendMismatchError):
        _native._encoded_permanent_program_parity_v1(slices=program, reference_ir=reference,
                                                     logical_fingerprint=FINGERPRINT, max_owned_bytes=2 ** 64 - 1)


# ---- Random ontologies ---------------------------------------------------------------

def _random_axiom_makers():
    def role(w, g):
        return ent(w, "object_property", g.choice("pqr"))

    def role_expression(w, g):
        return w.add(10, [w.node(role(w, g))]) if g.random() < 0.3 else role(w, g)

    def cls(w, g):
        return ent(w, "class", g.choice("ABC"))

    def ind(w, g):
        return ent(w, "named_individual", g.choice("ab"))

    def dprop(w, g):
        return ent(w, "data_property", g.choice("de"))

    return [
        lambda w, g: w.declaration(role(w, g)),
        lambda w, g: w.add(70, [w.node(role_expression(w, g)), w.node(role_expression(w, g)), w.set([])]),
        lambda w, g: w.add(70, [w.node(w.add(11, [w.sequence([role(w, g), role(w, g)])])), w.node(role(w, g)),
                                w.set([])]),
        lambda w, g: w.add(82, [w.node(role(w, g)), w.set([])]),
        lambda w, g: w.add(80, [w.node(role(w, g)), w.set([])]),
        lambda w, g: w.add(73, [w.node(role(w, g)), w.node(role(w, g)), w.set([])]),
        lambda w, g: w.add(74, [w.node(role(w, g)), w.node(cls(w, g)), w.set([])]),
        lambda w, g: w.sub_class_of(cls(w, g), w.add(34, [w.node(role_expression(w, g)), w.node(cls(w, g))])),
        lambda w, g: w.add(112, [w.node(cls(w, g)), w.node(ind(w, g)), w.set([])]),
        lambda w, g: w.add(113, [w.node(role(w, g)), w.node(ind(w, g)), w.node(ind(w, g)), w.set([])]),
        lambda w, g: w.add(90, [w.node(dprop(w, g)), w.node(dprop(w, g)), w.set([])]),
    ]


def random_writer(seed: int) -> es.SliceProgramWriter:
    """A few role, class and assertion axioms over a small vocabulary; each
    axiom draws from its own seeded generator, so every document that holds
    it writes the same nodes."""
    r = random.Random(seed)
    makers = _random_axiom_makers()
    W = es.SliceProgramWriter()
    for _ in range(r.randrange(1, 8)):
        maker, own = r.choice(makers), r.randrange(2 ** 32)
        W.add(lambda w, maker=maker, own=own: (e.ROOT_AXIOM, maker(w, random.Random(own))))
    return W


def _outcome(call):
    try:
        return call()
    except exceptions.TarnwickError as raised:
        return f"{type(raised).__name__}: {raised}"


@pytest.mark.parametrize("seed", range(25))
def test_random_ontologies_give_one_manifest_per_family_however_cut(seed):
    """The single-document probes and the slices probes run the same stages
    under the same limits: on one slice they agree byte for byte, and any cut
    or selection of the ontology gives the same manifest or the same error."""
    W = random_writer(seed)
    n = len(W.axioms)
    road = random.Random(1000 + seed).choice(es.ROADS)
    parts = [p for p in ([i for i in range(n) if i % 2 == 0], [i for i in range(n) if i % 2 == 1]) if p]
    cols = columns_of(W.whole())
    for family in FAMILIES + ("named_class",):
        probe = getattr(_native, f"_encoded_{family}_slices_manifest_v1")
        extra = {"logical_fingerprint": FINGERPRINT} if family == "named_class" else {}
        whole = _outcome(lambda: probe(slices=W.program(W.whole(), road), **extra))
        assert _outcome(lambda: probe(slices=W.program(W.cut(parts)), **extra)) == whole, family
        assert _outcome(lambda: probe(slices=W.program(W.selected(parts, es.POSTING_INCLUDE)), **extra)) == whole
        if type(whole) is bytes:
            single = getattr(_native, f"_encoded_{family}_manifest_v1")
            assert single(**extra, **cols) == whole, family
