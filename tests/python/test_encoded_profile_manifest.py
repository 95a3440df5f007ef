"""The single-document profile probe and its manifest.

Each case builds the smallest document that shows one rule and compares the
manifest's issues (rule, severity, constructor, message, provenance) with
what the rule must say. Provenance is the SHA-256 of the root's canonical
bytes, computed here from the writer's own bytes. The contexts are decoded
strictly; origin rows match by raw provenance or by the tagged root digest,
never both in one call.
"""

from __future__ import annotations

import hashlib
import json
import sys
import threading
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

from tarnwick import _native, exceptions

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_docs as ed  # noqa: E402

probe = _native._encoded_profile_manifest_v1
W = ed.DocumentWriter

OWL = "http://www.w3.org/2002/07/owl#"
XSD = "http://www.w3.org/2001/XMLSchema#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
TOP_DATA = OWL + "topDataProperty"


def views(doc):
    return {name: memoryview(doc[name]) for name in ed.COLUMNS}


def manifest(writer, **kwargs):
    raw = probe(**views(writer.finish()), **kwargs)
    assert isinstance(raw, bytes)
    return json.loads(raw), raw


def raw_digest(writer, handle):
    return hashlib.sha256(writer.canonical_bytes(handle)).digest()


def root_digest(writer, handle):
    tag = b"fesko-core:structural-value:v1\x00\x02"
    return hashlib.sha256(tag + writer.canonical_bytes(handle)).digest()


def scope(fill):
    return bytes([fill]) * 32


def anon(w, key=b"k"):
    return w.anonymous_individual(scope(7), key)


def named(w, iri):
    return w.entity("named_individual", iri)


def cls(w, iri):
    return w.entity("class", iri)


def axiom(w, handle):
    w.root(ed.ROOT_AXIOM, handle)
    return handle


def declare(w, *entities):
    for e in entities:
        axiom(w, w.declaration(e))


def data_prop(w, iri):
    return w.entity("data_property", iri)


def obj_prop(w, iri):
    return w.entity("object_property", iri)


# ---- One case per rule -------------------------------------------------------

def build_extension(w):
    x = w.add(140, [W.node(w.iri("urn:var:x"))])
    atom = w.add(141, [W.node(cls(w, "urn:Undeclared")), W.node(x)])
    rule = w.add(148, [W.set([atom]), W.set([atom]), W.set([])])
    w.root(ed.ROOT_EXTENSION, rule)
    return rule


def build_one_of(w):
    a = cls(w, "urn:A")
    declare(w, a)
    return axiom(w, w.sub_class_of(a, w.add(33, [W.set([anon(w)])])))


def build_has_value(w):
    a, p = cls(w, "urn:A"), obj_prop(w, "urn:p")
    declare(w, a, p)
    return axiom(w, w.sub_class_of(a, w.add(36, [W.node(p), W.node(anon(w))])))


def build_arity(w):
    a, d, e = cls(w, "urn:A"), data_prop(w, "urn:d"), data_prop(w, "urn:e")
    declare(w, a, d, e)
    some = w.add(41, [W.sequence([d, e]), W.node(w.entity("datatype", XSD + "integer"))])
    return axiom(w, w.sub_class_of(a, some))


def build_same_anonymous(w):
    i = named(w, "urn:i")
    declare(w, i)
    return axiom(w, w.add(110, [W.set([anon(w), i]), W.set([])]))


def build_top_domain(w):
    a = cls(w, "urn:A")
    declare(w, a)
    return axiom(w, w.add(93, [W.node(data_prop(w, TOP_DATA)), W.node(a), W.set([])]))


def build_missing(w):
    return axiom(w, w.sub_class_of(cls(w, "urn:A"), cls(w, "urn:B")))


def build_punning(w):
    declare(w, obj_prop(w, "urn:p"))
    return axiom(w, w.declaration(data_prop(w, "urn:p")))


def build_reserved(w):
    return axiom(w, w.declaration(cls(w, RDFS + "Unknown")))


def build_invalid_literal(w):
    d, i = data_prop(w, "urn:d"), named(w, "urn:i")
    declare(w, d, i)
    lit = w.literal("abc", w.entity("datatype", XSD + "integer"))
    return axiom(w, w.add(115, [W.node(d), W.node(i), W.node(lit), W.set([])]))


def build_unsupported(w):
    d, opaque = data_prop(w, "urn:d"), w.entity("datatype", "urn:opaque")
    declare(w, d, opaque)
    return axiom(w, w.add(94, [W.node(d), W.node(opaque), W.set([])]))


def build_anonymous_cycle(w):
    p = obj_prop(w, "urn:p")
    declare(w, p)
    x, y, z = anon(w, b"x"), anon(w, b"y"), anon(w, b"z")
    axiom(w, w.add(113, [W.node(p), W.node(x), W.node(y), W.set([])]))
    axiom(w, w.add(113, [W.node(p), W.node(y), W.node(z), W.set([])]))
    return axiom(w, w.add(113, [W.node(p), W.node(z), W.node(x), W.set([])]))


WALK_CASES = [
    ("extension", build_extension, "OWL2DL_EXTENSION_COMPONENT", "SWRLRule",
     "extension components such as SWRL are outside the OWL 2 DL reasoner scope"),
    ("one of", build_one_of, "OWL2DL_ANONYMOUS_CLASS_EXPRESSION", "ObjectOneOf",
     "anonymous individuals are forbidden in ObjectOneOf and ObjectHasValue expressions"),
    ("has value", build_has_value, "OWL2DL_ANONYMOUS_CLASS_EXPRESSION", "ObjectHasValue",
     "anonymous individuals are forbidden in ObjectOneOf and ObjectHasValue expressions"),
    ("arity", build_arity, "OWL2_DATA_RANGE_ARITY", "DataSomeValuesFrom",
     "OWL 2 defines only unary data ranges, so the restriction must use exactly one data property"),
    ("same individual", build_same_anonymous, "OWL2DL_ANONYMOUS_AXIOM_POSITION", "SameIndividual",
     "anonymous individuals are forbidden in this axiom type"),
    ("top data property", build_top_domain, "OWL2DL_TOP_DATA_PROPERTY_POSITION", "DataPropertyDomain",
     "owl:topDataProperty may occur only as the super-property of a data subproperty axiom"),
]


@pytest.mark.parametrize("name,build,rule,constructor,message", WALK_CASES, ids=[c[0] for c in WALK_CASES])
def test_rules_a_root_decides_by_itself(name, build, rule, constructor, message):
    w = W()
    root = build(w)
    m, _ = manifest(w)
    assert m["conforms"] is False
    assert m["ordered_rule_ids"] == [i["rule_id"] for i in m["issues"]]
    ours = [i for i in m["issues"] if i["rule_id"] == rule]
    assert ours == [{
        "rule_id": rule, "severity": "error", "message": message, "constructor": constructor,
        "provenance_sha256": raw_digest(w, root).hex(),
    }]


def build_bad_pattern(w):
    d = data_prop(w, "urn:d")
    declare(w, d)
    facet = w.add(20, [W.node(w.iri(XSD + "pattern")), W.node(w.literal("[", w.entity("datatype", XSD + "string")))])
    restriction = w.add(25, [W.node(w.entity("datatype", XSD + "string")), W.set([facet])])
    return axiom(w, w.add(94, [W.node(d), W.node(restriction), W.set([])]))


WHOLE_CASES = [
    ("invalid pattern", build_bad_pattern, ["INVALID_FACET_VALUE"],
     ["xsd:pattern facet is not a valid XML Schema regular expression"]),
    ("missing declaration", build_missing, ["OWL2DL_MISSING_DECLARATION", "OWL2DL_MISSING_DECLARATION"],
     ["used class is not declared: urn:A", "used class is not declared: urn:B"]),
    ("punning", build_punning, ["OWL2DL_PROPERTY_PUNNING"], ["urn:p"]),
    ("reserved vocabulary", build_reserved, ["OWL2DL_RESERVED_VOCABULARY"], [RDFS + "Unknown"]),
    ("invalid literal", build_invalid_literal, ["INVALID_LITERAL"], [""]),
    ("unsupported datatype", build_unsupported, ["UNSUPPORTED_DATATYPE"], [""]),
    ("anonymous cycle", build_anonymous_cycle, ["OWL2DL_ANONYMOUS_GRAPH_CYCLE"], [""]),
]


@pytest.mark.parametrize("name,build,rules,fragments", WHOLE_CASES, ids=[c[0] for c in WHOLE_CASES])
def test_rules_the_whole_document_decides(name, build, rules, fragments):
    w = W()
    build(w)
    m, _ = manifest(w)
    assert m["conforms"] is False
    assert m["ordered_rule_ids"] == rules
    for issue, fragment in zip(m["issues"], fragments):
        assert issue["severity"] == "error"
        assert fragment in issue["message"]


def test_a_conforming_document_and_the_exact_bytes_of_its_manifest():
    w = W()
    a, b = cls(w, "urn:A"), cls(w, "urn:B")
    declare(w, a, b)
    axiom(w, w.sub_class_of(a, b))
    _, raw = manifest(w)
    assert raw == (b'{"schema_version":1,"family":"owl2_dl_profile","conforms":true,'
                   b'"axioms_checked":3,"extensions_checked":0,"ordered_rule_ids":[],"issues":[]}')


# Axioms and ranges that need two members (or, for a key, one property) are
# refused as malformed documents when they have fewer, never carried on to a
# reader that would find its invariant broken.
SHORT_MEMBERS = [
    ("equivalent object properties", 71, lambda w, n: [W.set([obj_prop(w, f"urn:p{k}") for k in range(n)]), W.set([])]),
    ("disjoint object properties", 72, lambda w, n: [W.set([obj_prop(w, f"urn:p{k}") for k in range(n)]), W.set([])]),
    ("equivalent data properties", 91, lambda w, n: [W.set([data_prop(w, f"urn:d{k}") for k in range(n)]), W.set([])]),
    ("disjoint data properties", 92, lambda w, n: [W.set([data_prop(w, f"urn:d{k}") for k in range(n)]), W.set([])]),
    ("data union in a range", 94, lambda w, n: [
        W.node(data_prop(w, "urn:d")),
        W.node(w.add(22, [W.set([w.entity("datatype", XSD + t) for t in ("integer", "string")[:n]])])),
        W.set([])]),
    ("data intersection in a range", 94, lambda w, n: [
        W.node(data_prop(w, "urn:d")),
        W.node(w.add(21, [W.set([w.entity("datatype", XSD + t) for t in ("integer", "string")[:n]])])),
        W.set([])]),
]


@pytest.mark.parametrize("members", [0, 1, 2])
@pytest.mark.parametrize("name, tag, fields", SHORT_MEMBERS, ids=[c[0] for c in SHORT_MEMBERS])
def test_too_few_members_are_refused_by_validation(name, tag, fields, members):
    w = W()
    axiom(w, w.add(tag, fields(w, members)))
    if members == 2:
        m, _ = manifest(w)
        assert m["family"] == "owl2_dl_profile"
        return
    with pytest.raises(exceptions.TarnwickError) as caught:
        manifest(w)
    assert caught.value.code == "NATIVE_ENCODED_VIEW_INVALID"
    assert "has fewer than 2 collection items" in str(caught.value)


def test_an_axiom_written_twice_is_checked_once():
    w = W()
    a = cls(w, "urn:A")
    declare(w, a)
    declare(w, a)
    m, _ = manifest(w)
    assert m["axioms_checked"] == 1


# ---- Policies ----------------------------------------------------------------

def test_the_unsupported_datatype_policy():
    w = W()
    build_unsupported(w)
    strict, _ = manifest(w, unsupported_datatypes="error")
    lenient, _ = manifest(w, unsupported_datatypes="ignore_with_warning")
    assert strict["conforms"] is False and strict["ordered_rule_ids"] == ["UNSUPPORTED_DATATYPE"]
    assert lenient["conforms"] is True
    assert lenient["ordered_rule_ids"] == ["UNSUPPORTED_DATATYPE_OPAQUE"]
    assert lenient["issues"][0]["severity"] == "warning"


@pytest.mark.parametrize("policy", ["ignore", "", "ERROR"])
def test_an_unknown_policy_is_refused(policy):
    w = W()
    with pytest.raises(exceptions.TarnwickError) as caught:
        probe(**views(w.finish()), unsupported_datatypes=policy)
    assert "encoded profile unsupported-datatype policy is not recognized" in str(caught.value)


def test_a_policy_that_is_no_str_fails_argument_extraction():
    with pytest.raises(TypeError, match="unsupported_datatypes"):
        probe(**views(W().finish()), unsupported_datatypes=1)
    with pytest.raises(TypeError, match="cancellation"):
        probe(**views(W().finish()), cancellation=object())


# ---- Contexts ----------------------------------------------------------------

def missing_document():
    # Two issues: one tied to its root, one (the missing declaration) to none.
    w = W()
    root = axiom(w, w.sub_class_of(cls(w, "urn:A"), w.add(33, [W.set([anon(w)])])))
    return w, root


def test_document_keys_appear_only_with_an_origin_context():
    w, root = missing_document()
    without, _ = manifest(w)
    assert all("document_keys" not in i for i in without["issues"])
    origin = (1, ((raw_digest(w, root), ("doc-a", "doc-b")),))
    with_keys, raw = manifest(w, origin_context=origin)
    assert [(i["rule_id"], i["document_keys"]) for i in with_keys["issues"]] == [
        ("OWL2DL_ANONYMOUS_CLASS_EXPRESSION", ["doc-a", "doc-b"]), ("OWL2DL_MISSING_DECLARATION", [])]
    # The two texts differ only by the document-key members.
    stripped = raw.replace(b',"document_keys":["doc-a","doc-b"]', b"").replace(b',"document_keys":[]', b"")
    assert stripped == probe(**views(w.finish()))


def test_origin_rows_match_by_root_digest_too():
    w, root = missing_document()
    by_root, _ = manifest(w, origin_context=(1, ((root_digest(w, root), ("doc",)),)))
    assert [i["document_keys"] for i in by_root["issues"]] == [["doc"], []]


def test_origin_rows_mixing_the_two_digest_domains_are_refused():
    w = W()
    first = axiom(w, w.add(110, [W.set([anon(w), named(w, "urn:i")]), W.set([])]))
    second = axiom(w, w.add(110, [W.set([anon(w), named(w, "urn:j")]), W.set([])]))
    rows = sorted([(raw_digest(w, first), ("one",)), (root_digest(w, second), ("two",))])
    with pytest.raises(exceptions.TarnwickError) as caught:
        probe(**views(w.finish()), origin_context=(1, tuple(rows)))
    assert "profile origin context mixes digest domains" in str(caught.value)
    # Either domain alone is accepted.
    for digest in (raw_digest, root_digest):
        rows = sorted([(digest(w, first), ("one",)), (digest(w, second), ("two",))])
        m = json.loads(probe(**views(w.finish()), origin_context=(1, tuple(rows))))
        keys = sorted(i["document_keys"] for i in m["issues"] if i["provenance_sha256"])
        assert keys == [["one"], ["two"]]


def test_an_origin_context_without_the_issue_rows_is_refused():
    w, _ = missing_document()
    with pytest.raises(exceptions.TarnwickError) as caught:
        probe(**views(w.finish()), origin_context=(1, ()))
    assert "profile origin context is missing a provenance-bearing issue" in str(caught.value)
    # Without any issue carrying provenance, no rows is fine.
    m, _ = manifest(W(), origin_context=(1, ()))
    assert m["issues"] == []


@pytest.mark.parametrize("with_origin", [False, True])
def test_reserved_ontology_and_version_iris(with_origin):
    w = W()
    identity = (1, (("doc", OWL, XSD + "v1"), ("other", "urn:ontology", None)))
    kwargs = {"ontology_identity_context": identity}
    if with_origin:
        kwargs["origin_context"] = (1, ())
    m, _ = manifest(w, **kwargs)
    assert m["conforms"] is False
    assert m["ordered_rule_ids"] == ["OWL2DL_RESERVED_ONTOLOGY_IRI", "OWL2DL_RESERVED_VERSION_IRI"]
    first, second = m["issues"]
    assert first["message"] == "ontology IRI must not use reserved OWL/RDF vocabulary: " + OWL
    assert second["message"] == "version IRI must not use reserved OWL/RDF vocabulary: " + XSD + "v1"
    assert first["constructor"] == second["constructor"] == "OntologyID"
    assert first["provenance_sha256"] is None
    if with_origin:
        assert first["document_keys"] == second["document_keys"] == ["doc"]
    else:
        assert "document_keys" not in first


def test_the_owl_namespace_without_its_hash_is_not_reserved():
    m, _ = manifest(W(), ontology_identity_context=(1, (("doc", OWL[:-1], None),)))
    assert m["conforms"] is True


CONTEXT_ERRORS = [
    ("ontology_identity_context", (1, ()), "encoded profile ontology identity context has no documents"),
    ("ontology_identity_context", [1, ()], "encoded profile ontology identity context is not an exact tuple"),
    ("ontology_identity_context", (True, (("d", None, None),)),
     "encoded profile ontology identity context version is not an exact integer"),
    ("ontology_identity_context", (2, (("d", None, None),)),
     "encoded profile ontology identity context version is unsupported"),
    ("ontology_identity_context", (70000, (("d", None, None),)),
     "encoded profile ontology identity context version exceeds u16"),
    ("ontology_identity_context", (1, (("d", None, "urn:v"),)),
     "encoded profile ontology identity version IRI has no ontology IRI"),
    ("ontology_identity_context", (1, (("d", "no scheme", None),)),
     "encoded profile ontology identity ontology IRI violates the core model IRI contract"),
    ("ontology_identity_context", (1, (("ab", None, None), ("a", None, None))),
     "encoded profile ontology identity documents are not ordered by unique document key"),
    ("ontology_identity_context", (1, (("", None, None),)), "encoded profile ontology identity document key is empty"),
    ("ontology_identity_context", (1, (("d", None),)),
     "encoded profile ontology identity document has the wrong field count"),
    ("origin_context", (1,), "encoded profile origin context has the wrong field count"),
    ("origin_context", (-1, ()), "encoded profile origin context version exceeds u16"),
    ("origin_context", (1, ((b"x" * 31, ("a",)),)), "encoded profile origin provenance is not bytes32"),
    ("origin_context", (1, ((bytearray(32), ("a",)),)), "encoded profile origin provenance is not exact bytes"),
    ("origin_context", (1, ((b"x" * 32, ()),)), "encoded profile origin row has no document keys"),
    ("origin_context", (1, ((b"x" * 32, ("b", "a")),)), "encoded profile origin document keys are not sorted unique"),
    ("origin_context", (1, ((b"x" * 32, ("a", "a")),)), "encoded profile origin document keys are not sorted unique"),
    ("origin_context", (1, ((b"x" * 32, ("",)),)), "encoded profile origin document key is empty"),
    ("origin_context", (1, ((b"x" * 32, ("a",)), (b"x" * 32, ("b",)))),
     "encoded profile origin rows are not sorted by unique provenance"),
]


@pytest.mark.parametrize("argument,value,message", CONTEXT_ERRORS)
def test_contexts_are_decoded_strictly(argument, value, message):
    with pytest.raises(exceptions.TarnwickError) as caught:
        probe(**views(W().finish()), **{argument: value})
    assert str(caught.value).startswith(message) or message in str(caught.value)
    assert caught.value.code == "NATIVE_ENCODED_VIEW_INVALID"


class TupleChild(tuple):
    pass


class StrChild(str):
    pass


hostile = st.recursive(
    st.none() | st.booleans() | st.integers(-2, 70000) | st.text(max_size=3) | st.binary(max_size=33)
    | st.builds(StrChild, st.text(min_size=1, max_size=3)),
    lambda inner: st.tuples(inner) | st.tuples(inner, inner) | st.tuples(inner, inner, inner)
    | st.lists(inner, max_size=3).map(tuple) | st.lists(inner, max_size=2).map(TupleChild),
    max_leaves=8,
)


@settings(max_examples=150, deadline=None)
@given(identity=hostile, origin=hostile)
def test_hostile_contexts_never_crash(identity, origin):
    doc = views(W().finish())
    try:
        probe(**doc, ontology_identity_context=identity, origin_context=origin)
    except exceptions.TarnwickError as error:
        assert error.code in ("NATIVE_ENCODED_VIEW_INVALID", "NATIVE_ENCODED_RESOURCE_LIMIT")


# ---- Cancellation --------------------------------------------------------------

def test_an_interrupted_handle_stops_the_probe_before_the_policy():
    handle = _native.CancellationHandle()
    handle.interrupt()
    with pytest.raises(exceptions.ReasonerInterruptedError):
        probe(**views(W().finish()), unsupported_datatypes="bogus", cancellation=handle)


def test_an_interrupt_from_another_thread_cannot_arrive_during_the_call():
    # The probe holds the interpreter lock throughout, so a thread started
    # before the call interrupts either before it (seen at the first poll) or
    # after it (not seen at all); a half-run call is impossible.
    w, _ = missing_document()
    doc = views(w.finish())
    handle = _native.CancellationHandle()
    thread = threading.Thread(target=handle.interrupt)
    thread.start()
    thread.join()
    with pytest.raises(exceptions.ReasonerInterruptedError):
        probe(**doc, cancellation=handle)
    fresh = _native.CancellationHandle()
    m = json.loads(probe(**doc, cancellation=fresh))
    assert m["conforms"] is False
