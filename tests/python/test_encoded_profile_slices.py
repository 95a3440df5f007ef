"""The profile check over slices: the slices probe and the debug probe that
interrupts it at a chosen checkpoint.

A whole-ontology rule must give the same answer however the ontology is cut:
a declaration in one slice covers a use in another, punning and role cycles
split across slices are found. One slice gives the single-document probe's
manifest. The debug probe, swept over every checkpoint, stops at each with
its number and phase, and one past the last returns the manifest.
"""

from __future__ import annotations

import hashlib
import json
import struct
import sys
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

from tarnwick import _native, exceptions

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_docs as ed  # noqa: E402

slices_probe = _native._encoded_profile_slices_manifest_v1
debug_probe = _native._debug_encoded_profile_context_cancel_v1
document_probe = _native._encoded_profile_manifest_v1
W = ed.DocumentWriter
OWL = "http://www.w3.org/2002/07/owl#"


def record(doc, mode=0, roots=(), maps=()):
    postings = memoryview(b"".join(struct.pack("<I", r) for r in roots))
    return (mode, postings, (), tuple(memoryview(m) for m in maps)) + tuple(memoryview(doc[c]) for c in ed.COLUMNS)


def run(*records, **kwargs):
    return json.loads(slices_probe(slices=tuple(records), **kwargs))


def rules(m):
    return m["ordered_rule_ids"]


def cls(w, iri):
    return w.entity("class", iri)


def axiom(w, handle):
    w.root(ed.ROOT_AXIOM, handle)
    return handle


def sub_property(w, chain, sup):
    links = [w.entity("object_property", p) for p in chain]
    sub = w.add(11, [W.sequence(links)]) if len(links) > 1 else links[0]
    return axiom(w, w.add(70, [W.node(sub), W.node(w.entity("object_property", sup)), W.set([])]))


def declarations(*entities):
    w = W()
    for kind, iri in entities:
        axiom(w, w.declaration(w.entity(kind, iri)))
    return w


def test_one_slice_equals_the_single_document_probe():
    w = W()
    axiom(w, w.sub_class_of(cls(w, "urn:A"), w.add(33, [W.set([w.anonymous_individual(b"\x01" * 32, b"k")])])))
    doc = w.finish()
    columns = {c: memoryview(doc[c]) for c in ed.COLUMNS}
    for kwargs in ({}, {"unsupported_datatypes": "ignore_with_warning"},
                   {"ontology_identity_context": (1, (("d", OWL, None),))}):
        assert slices_probe(slices=(record(doc),), **kwargs) == document_probe(**columns, **kwargs)


def test_a_declaration_in_one_slice_covers_a_use_in_another():
    use = W()
    axiom(use, use.sub_class_of(cls(use, "urn:A"), cls(use, "urn:B")))
    decl = declarations(("class", "urn:A"), ("class", "urn:B"))
    assert rules(run(record(use.finish()))) == ["OWL2DL_MISSING_DECLARATION"] * 2
    merged = run(record(use.finish()), record(decl.finish()))
    assert merged["conforms"] is True and rules(merged) == []
    assert merged["axioms_checked"] == 3


def test_punning_across_slices_is_found():
    first = declarations(("object_property", "urn:p"))
    second = declarations(("data_property", "urn:p"))
    assert run(record(first.finish()))["conforms"] is True
    assert run(record(second.finish()))["conforms"] is True
    assert rules(run(record(first.finish()), record(second.finish()))) == ["OWL2DL_PROPERTY_PUNNING"]


def role_slice(chain, sup):
    w = declarations(("object_property", "urn:p"), ("object_property", "urn:q"))
    sub_property(w, chain, sup)
    return w.finish()


def test_a_role_cycle_split_across_slices_is_found():
    one = role_slice(["urn:p", "urn:p"], "urn:q")
    two = role_slice(["urn:q", "urn:q"], "urn:p")
    assert run(record(one))["conforms"] is True
    assert run(record(two))["conforms"] is True
    merged = run(record(one), record(two))
    assert merged["conforms"] is False
    assert all(r.startswith("RIA_") for r in rules(merged)) and rules(merged)


def test_slicing_by_root_selection_gives_the_whole_answer():
    w = declarations(("class", "urn:A"))
    axiom(w, w.sub_class_of(cls(w, "urn:A"), cls(w, "urn:B")))
    axiom(w, w.declaration(w.entity("data_property", "urn:A")))
    doc = w.finish()
    whole = run(record(doc))
    n = len(doc["root_kinds"])
    for cut in range(1, n):
        first = tuple(range(1, cut + 1))
        assert run(record(doc, 1, first), record(doc, 2, first)) == whole


def test_root_selection_shapes():
    doc = declarations(("class", "urn:A")).finish()
    with pytest.raises(exceptions.TarnwickError, match="ALL encoded profile root selection carries postings"):
        run(record(doc, 0, (1,)))
    with pytest.raises(exceptions.TarnwickError, match="encoded profile root selection mode is unsupported"):
        run(record(doc, 3, (1,)))
    with pytest.raises(exceptions.TarnwickError, match="encoded profile root inclusions are empty"):
        run(record(doc, 1, ()))


def test_policies_on_slices():
    w = declarations(("data_property", "urn:d"), ("datatype", "urn:opaque"))
    axiom(w, w.add(94, [W.node(w.entity("data_property", "urn:d")), W.node(w.entity("datatype", "urn:opaque")),
                        W.set([])]))
    doc = w.finish()
    strict = run(record(doc))
    lenient = run(record(doc), unsupported_datatypes="ignore_with_warning")
    assert strict["conforms"] is False and rules(strict) == ["UNSUPPORTED_DATATYPE"]
    assert lenient["conforms"] is True and rules(lenient) == ["UNSUPPORTED_DATATYPE_OPAQUE"]
    with pytest.raises(exceptions.TarnwickError, match="policy is not recognized"):
        run(record(doc), unsupported_datatypes="ignore")


# ---- Cancellation ------------------------------------------------------------

def two_slices():
    first = W()
    root = axiom(first, first.add(110, [W.set([first.anonymous_individual(b"\x02" * 32, b"k"),
                                                first.entity("named_individual", "urn:i")]), W.set([])]))
    second = declarations(("named_individual", "urn:i"))
    digest = hashlib.sha256(first.canonical_bytes(root)).digest()
    return (record(first.finish()), record(second.finish())), digest


def test_every_checkpoint_of_the_debug_probe_in_turn():
    slices, digest = two_slices()
    identity = (1, (("doc", "urn:ontology", None),))
    origin = (1, ((digest, ("doc", "other")),))
    phases = []
    n = 1
    while True:
        try:
            out = debug_probe(slices=slices, ontology_identity_context=identity, cancel_at_checkpoint=n,
                              origin_context=origin)
            break
        except exceptions.ReasonerInterruptedError as error:
            assert error.context["checkpoint"] == str(n)
            phases.append(error.context["phase"])
        n += 1
        assert n < 10000
    expected = slices_probe(slices=slices, ontology_identity_context=identity, origin_context=origin)
    assert out == expected
    assert phases[:9] == [
        "profile-ontology-identity-context-preflight", "profile-ontology-identity-context-document",
        "profile-ontology-identity-context-complete", "profile-origin-context-preflight",
        "profile-origin-context-row", "profile-origin-context-document", "profile-origin-context-document",
        "profile-origin-context-complete", "profile-program-preflight",
    ]
    assert phases.count("profile-preflight") == 2 and phases.count("profile-complete") == 2
    assert phases.index("profile-merge-preflight") > len(phases) - phases[::-1].index("profile-complete") - 1
    assert phases[-1] == "profile-origin-complete"
    for phase in ("profile-merge-source", "profile-ontology-identity-iri", "profile-origin-root-digest",
                  "profile-origin-issue"):
        assert phase in phases


def test_debug_probe_arguments():
    slices, _ = two_slices()
    with pytest.raises(exceptions.TarnwickError, match="checkpoint must be positive"):
        debug_probe(slices=slices, ontology_identity_context=(1, (("d", None, None),)), cancel_at_checkpoint=0)
    with pytest.raises((TypeError, OverflowError, ValueError)):
        debug_probe(slices=slices, ontology_identity_context=(1, (("d", None, None),)), cancel_at_checkpoint=-1)
    with pytest.raises(exceptions.ReasonerInterruptedError):
        debug_probe(slices="not slices", ontology_identity_context=None, cancel_at_checkpoint=1)
    with pytest.raises(exceptions.TarnwickError, match="ontology identity context is not an exact tuple"):
        debug_probe(slices=slices, ontology_identity_context=None, cancel_at_checkpoint=2)


def test_a_handle_interrupted_before_the_call_stops_at_the_first_poll():
    slices, _ = two_slices()
    handle = _native.CancellationHandle()
    handle.interrupt()
    with pytest.raises(exceptions.ReasonerInterruptedError):
        slices_probe(slices=slices, cancellation=handle)
    # Without contexts the slices are read before the first poll.
    with pytest.raises(exceptions.TarnwickError, match="encoded slice program requires at least one slice"):
        slices_probe(slices=(), cancellation=handle)


# ---- Hostile slices ------------------------------------------------------------

class TupleChild(tuple):
    pass


def mutate_record(base, choice, value):
    items = list(base)
    if choice < len(items):
        items[choice] = value
    else:
        items.append(value)
    return tuple(items)


leaf = st.none() | st.booleans() | st.integers(-1, 300) | st.binary(max_size=40) | st.text(max_size=3) \
    | st.builds(lambda b: memoryview(bytes(b)), st.binary(max_size=16)) \
    | st.builds(lambda n: tuple(b"\x00" * 32 for _ in range(n)), st.integers(0, 34))


@settings(max_examples=150, deadline=None)
@given(choice=st.integers(0, 15), value=leaf, wrap=st.sampled_from(["tuple", "child", "list"]))
def test_hostile_slices_never_crash(choice, value, wrap):
    base = record(declarations(("class", "urn:A")).finish())
    bad = mutate_record(base, choice, value)
    container = {"tuple": tuple, "child": TupleChild, "list": list}[wrap]
    try:
        slices_probe(slices=container([bad]))
    except exceptions.TarnwickError as error:
        assert error.code in ("NATIVE_ENCODED_VIEW_INVALID", "NATIVE_ENCODED_RESOURCE_LIMIT")


def test_signatures_and_the_debug_docstring():
    assert slices_probe.__text_signature__ == (
        "(*, slices, unsupported_datatypes='error', ontology_identity_context=None, origin_context=None, "
        "cancellation=None)")
    assert debug_probe.__text_signature__ == (
        "(*, slices, ontology_identity_context, cancel_at_checkpoint, origin_context=None)")
    assert debug_probe.__doc__.strip().endswith(
        "Deterministically inject cancellation into the private profile-context transaction.")
