"""Writes the seed corpora of the fuzz targets (the input-document targets
have theirs in tests/support/write_input_seeds.py).

Run from anywhere: ``python3 scripts/write_fuzz_seeds.py``. Every seed comes
from the test writers (tests/support), so a seed follows the writers when the
formats change: rerun the script and commit what it writes.

- ``session_reasoning``: byte strings the target reads as choices; each one
  makes a different program (the generator accepts any bytes).
- ``session_check``: an ontology, a configuration and a query document,
  cut by two u32 lengths, for small programs of each kind (Horn, non-Horn,
  existentials, at-most restrictions, data ranges).
- ``state_trace``: state traces that replay completely.
- ``encoded_columns`` and ``encoded_symbols``: encoded documents behind
  their eleven u16 column lengths (for the symbol target, a posting list of
  u32 root indices may follow).
- ``json_canonical``, ``xml_literal``, ``xsd_pattern``, ``literal_identity``,
  ``datatype_payload`` and ``scope_maps``: tables of the shapes each reader
  must see, in each target's own input framing.
- ``compiler_cache_template``: a session header (configuration and core
  contract), a package text and that session's canonical compiler-cache
  template, as written by the Python layer's writer.
- ``encoded_session``: choices for the document generator the session
  target cuts into slices.

A test compares the committed corpora with what this script writes, so a
format change that leaves a seed stale fails until the script is rerun.
"""

from __future__ import annotations

import json
import random
import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_docs as e  # noqa: E402
from tests.support import encoded_sessions as es  # noqa: E402
from tests.support import input_docs as d  # noqa: E402
from tests.support import oracle  # noqa: E402

# The core contract a session document must carry.
CONTRACT = dict(api=(0, 2), model_schema=2, wire=(1, 2), adapter_protocol=1)


def session_reasoning() -> dict[str, bytes]:
    rng = random.Random(27)
    seeds = {}
    for i in range(32):
        length = rng.choice([24, 64, 160, 400, 900])
        seeds[f"choices-{i:02d}"] = bytes(rng.randrange(256) for _ in range(length))
    return seeds


def ontology_of(program: d.Program) -> d.Ontology:
    individuals = list(range(len(program.domain("individual"))))
    return d.Ontology(program=program, named_individuals=individuals, **CONTRACT)


def session_input(program: d.Program, config: d.Config, facts=()) -> bytes:
    """Ontology, configuration and an overlay query adding `facts` (ground
    atoms (predicate, terms)), behind their two lengths."""
    o = ontology_of(program)
    overlay = d.clone(program)
    for predicate, terms in facts:
        negated = program.predicates[predicate].kind % 2 == 1 and program.predicates[predicate].kind <= 9
        (overlay.negative_facts if negated else overlay.positive_facts).append((predicate, terms, [0]))
    query = d.Query(permanent_program_digest=o.fingerprints[4], overlay=overlay,
                    predicate_prefix=len(program.predicates))
    ontology, configuration = bytes(d.encode_ontology(o)), bytes(d.encode_config(config))
    return struct.pack("<II", len(ontology), len(configuration)) + ontology + configuration + bytes(d.encode_query(query))


def consistent_program(seed: int, **shape) -> oracle.OProgram:
    """The first random program from `seed` on that has a model: an
    inconsistent seed stops most checks at the first clash."""
    while True:
        p = oracle.random_program(seed, **shape)
        if oracle.satisfiable(p):
            return p
        seed += 1


def session_check() -> dict[str, bytes]:
    seeds = {}
    plain = consistent_program(3, individuals=2, clauses=4, facts=3, disjunctions=0)
    seeds["plain"] = session_input(oracle.to_program(plain), d.Config())
    entailed = oracle.OProgram(2, 2, 1, facts=[("C", 0, ("ind", 0))])
    entailed.clauses.append(oracle.canonical_clause(oracle._Preds(2, 1), [("C", 0, ("var", 0))], [("C", 1, ("var", 0))]))
    # Not C1(i0) contradicts the program: the query is unsatisfiable.
    seeds["entailed"] = session_input(oracle.to_program(entailed), d.Config(), facts=[(3, [("ind", 0)])])
    # Ground disjunctions make the program non-Horn, and its flag says so.
    disjunction = consistent_program(11, individuals=3, clauses=4, facts=2, disjunctions=2)
    seeds["disjunction"] = session_input(oracle.to_program(disjunction), d.Config(disjunction_learning=True))
    for name, blocking, existentials, seed in (("existential-anywhere", "anywhere", "creation_order", 5),
                                                ("existential-validated", "validated_anywhere", "auto", 8),
                                                ("existential-ancestor", "ancestor", "individual_reuse", 13)):
        p = consistent_program(seed, individuals=2, clauses=5, facts=2, disjunctions=1, at_least=2)
        seeds[name] = session_input(oracle.to_program(p), d.Config(blocking=blocking, existentials=existentials))
    at_most = oracle.random_program(21, individuals=2, clauses=4, facts=2, disjunctions=0, at_least=1, at_most=2)
    seeds["at-most"] = session_input(oracle.to_program(at_most), d.Config())
    seeds["datatypes"] = session_input(datatype_program(), d.Config())
    return seeds


XSD = "http://www.w3.org/2001/XMLSchema#"


def canonical(value) -> str:
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def integer_literal(n: int) -> dict:
    token = ("+" if n >= 0 else "-") + format(abs(n), "x")
    return {"comparison": ["ordered-numeric-rational-hex-v1", token, "+1"], "compatibility": "owl2",
            "data_identity": ["numeric-rational-hex-v1", token, "+1"], "datatype_iri": XSD + "integer",
            "language": None, "lexical_form": str(n), "record": "literal_semantic", "schema_version": 1}


def datatype_program() -> d.Program:
    """p(a, 5); A(a) or B(a); A(x) and p(x, y) -> y in [1, 2]; every B has a
    p value in [1, 2]."""
    K = d.PredicateKind

    def facet(name, n):
        return {"facet_iri": XSD + name, "record": "facet_semantic", "schema_version": 1, "value": integer_literal(n)}
    interval = {"datatype_iri": XSD + "integer", "facets": [facet("maxInclusive", 2), facet("minInclusive", 1)],
                "kind": "restriction", "operands": [], "record": "data_range_semantic", "schema_version": 1,
                "values": []}
    in_12, not_in_12, a, b, p, different, some = range(7)
    x, y = ("var", 0), ("var", 1, "data")
    return d.Program(
        symbols={"class_expression": ["class:A", "class:B"], "entity": ["class:A", "class:B"],
                 "individual": ["individual:a"], "data_range": ["range:12"],
                 "data_property": ["data_property:p", "data_property:top", "data_property:bottom"],
                 "data_value": ["value:1", "value:5"], "source_literal": ["literal:1", "literal:5"]},
        predicates=[d.Predicate(K.DATA_RANGE, "D", symbol=0), d.Predicate(K.NEGATED_DATA_RANGE, "D", symbol=0),
                    d.Predicate(K.CONCEPT, "O", symbol=0), d.Predicate(K.CONCEPT, "O", symbol=1),
                    d.Predicate(K.DATA_ROLE, "OD", role=0), d.Predicate(K.INEQUALITY, "DD"),
                    d.Predicate(K.AT_LEAST_DATA, "O", role=0, cardinality=1, filler=in_12, annotation=[0])],
        clauses=[d.Clause(body=[(p, [x, y]), (a, [x])], head=[(in_12, [y])]),
                 d.Clause(body=[(b, [x])], head=[(some, [x])])],
        positive_facts=[(p, [("ind", 0), ("lit", 1, 1)], [0]), (different, [("lit", 0, 0), ("lit", 1, 1)], [0])],
        disjunctions=[d.Disjunction([(a, [("ind", 0)], [0]), (b, [("ind", 0)], [0])], [0])],
        roles=d.RoleModel(object_roles=1, data_properties=3, inverse=[0], top_data=1, bottom_data=2),
        datatypes=d.DatatypeModel(
            payload=canonical({"data_ranges": [interval], "definitions": [], "record": "datatype_semantic_model",
                               "schema_version": 1}),
            literals=[d.Literal(0, "literal:1", canonical(integer_literal(1))),
                      d.Literal(1, "literal:5", canonical(integer_literal(5)))]),
        expressivity=("datatypes", "non_horn", "abox", "number_restrictions"),
    )


def trace(operations) -> bytes:
    return json.dumps({"magic": "TARNWICK-STATE-TRACE", "version": 1, "operations": operations}).encode()


def op(operation: str, /, **arguments) -> dict:
    return {"kind": operation, "arguments": arguments}


def state_trace() -> dict[str, bytes]:
    # Branch levels count from 0: the first branch pushed is level 0.
    return {
        "empty": trace([]),
        "mixed": trace([
            op("create_node", name="r", kind="root"),
            op("create_node", name="c", kind="tree", parent="r"),
            op("add_fact", arguments=["r", "c"], predicate_id=1, dependency=[]),
            op("push_branch", choice_kind="ground_disjunction", alternatives=[0, 1], source_id=0, dependency=[]),
            op("install_clash", kind="bottom", dependency=[0]),
            op("advance_branch", level=0, dependency=[]),
            op("enqueue", queue="existential_candidates", priority=[1, -2], value="c"),
            op("prune", root="r"),
            op("prepare_delta"),
            op("check"),
        ]),
        "merge": trace([
            op("create_node", name="r", kind="root"),
            op("create_node", name="a", kind="tree", parent="r"),
            op("create_node", name="b", kind="tree", parent="r"),
            op("add_fact", arguments=["a"], predicate_id=0, dependency=[]),
            op("push_branch", choice_kind="ground_disjunction", alternatives=[0, 1], source_id=0, dependency=[]),
            op("merge", left="a", right="b", dependency=[0]),
            op("check"),
            op("backtrack", level=0),
            op("check"),
        ]),
    }


# The reader and pattern targets take plain texts: the tables below are the
# shapes each one must see at least once (accepted and refused, nested,
# escaped, at the edges of the numbers), written here so that the corpora are
# rebuilt from one place.

def json_canonical() -> dict[str, bytes]:
    texts = {
        "duplicate": '{"k":1,"k":2}',
        "nested": "[" * 16 + '{"k":' + "[" * 8 + '"deep"' + "]" * 8 + "}" + "]" * 16,
        "numbers": "[0,-0,1.0,1e2,18446744073709551616,-9223372036854775809,0.1,5e-324]",
        "object": '{"a":[1,-2,3.5e-7,true,false,null],"b":{"c":"x\\n\\u0001\\"\\\\"}}',
        "overflow": "[1E+400]",
        "strings": '"\\ud83d\\ude00\\u00e9\\/ \u00e9\t\u2028 "',
        "whitespace": ' { "z" : [ ] , "y" : { } , "\u00e9" : 1 }\n',
    }
    return {name: text.encode() for name, text in texts.items()}


def xml_literal() -> dict[str, bytes]:
    """The first byte picks the budget of the target's second run: 0xff
    leaves it wide, a small one makes the limits fire."""
    wide = {
        "attributes_and_text": '<a z="1" y="&#9;&#x41;&quot;">x\r\ny&#13;<![CDATA[<&>]]></a>',
        "default_namespace": '<a xmlns="urn:x" xmlns:p="urn:x" p:b="1"><b xmlns=""/><!--c&amp;--><?pi d?></a>',
        "doctype": "<!DOCTYPE a>",
        "rebinding": '<p:a xmlns:p="urn:x"><p:b xmlns:p="urn:y" xml:lang="en"/></p:a>',
        "sibling_prefixes": '<r><s xmlns:p="urn:1"/><d xmlns:p="urn:2" xmlns:q="urn:1" q:x="1" p:y="2"/></r>',
        "text": "abc",
    }
    seeds = {name: b"\xff" + text.encode() for name, text in wide.items()}
    seeds["deep"] = b"7" + ("".join(f"<{t}>" for t in "abcd") + "<e/>" + "".join(f"</{t}>" for t in "dcba")
                            + "<!--1--><?p?>").encode()
    return seeds


def xsd_pattern() -> dict[str, bytes]:
    """A pattern, then the texts it is matched against, each behind a NUL."""
    patterns = ["[a-c]{2}", "(ab|cd)*e?", r"\d{3}-\p{Lu}+", "[^a-z-[aeiou]]", ".*x", "a{2,5}|b+", r"\i\c*",
                "((a|b)*c)*"]
    texts = ["abc", "aa"]
    return {f"seed{i}": "\0".join([pattern, *texts, ""]).encode() for i, pattern in enumerate(patterns)}


def literal_identity() -> dict[str, bytes]:
    """A byte naming the datatype by its place in the target's own table
    (read from its source, so the seeds follow the table), a flag byte (0x80:
    a language follows a NUL), then the lexical form."""
    source = (ROOT / "fuzz" / "literal_identity.cpp").read_text()
    table = source[source.index("kDatatypes[] = {"):source.index("};", source.index("kDatatypes[] = {"))]
    iris = [line.strip().strip(",").strip('"') for line in table.splitlines()[1:]
            if line.strip().startswith('"')]
    xsd, rdf, owl, rdfs = ("http://www.w3.org/2001/XMLSchema#", "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
                           "http://www.w3.org/2002/07/owl#", "http://www.w3.org/2000/01/rdf-schema#")
    cases = [
        (xsd + "boolean", 0, "true"), (xsd + "integer", 0, "-0012"), (xsd + "decimal", 0, "3.1400"),
        (owl + "rational", 0, "6/4"), (xsd + "double", 0, "1.8e308"), (xsd + "float", 0, "1.4e-45"),
        (xsd + "anyURI", 0, "http://a/b c"), (xsd + "hexBinary", 0, " 0FB8 "), (xsd + "base64Binary", 0, "AQ ID"),
        (xsd + "base64Binary", 0, "AR=="), (xsd + "dateTime", 0, "2000-01-01T24:00:00.000+14:00"),
        (xsd + "dateTimeStamp", 0, "-0044-03-15T12:00:00Z"), (xsd + "dateTime", 0, "0000-02-29T00:00:00"),
        (rdf + "XMLLiteral", 0, "<p:a xmlns:p='urn:x' b='1'>x&#13;<![CDATA[<]]><!--c--><?pi d?></p:a>"),
        (rdf + "PlainLiteral", 0x80, "chat\0fr-CA"), (xsd + "normalizedString", 0, " a\tb "),
        (xsd + "language", 0, "en-US"), (xsd + "Name", 0, ":a"), (xsd + "NMTOKEN", 0, "-a"),
        (rdfs + "Literal", 0, "x"),
    ]
    return {f"seed{i:02d}": bytes([iris.index(iri), flags]) + text.encode()
            for i, (iri, flags, text) in enumerate(cases)}


def datatype_payload() -> dict[str, bytes]:
    """The first byte picks the mode (0 model, 1 literal, 2 model compiled and
    evaluated); the rest is the canonical payload."""
    def rng(kind, datatype=None, facets=(), operands=(), values=()):
        return {"datatype_iri": datatype, "facets": list(facets), "kind": kind, "operands": list(operands),
                "record": "data_range_semantic", "schema_version": 1, "values": list(values)}

    def facet(name, value):
        return {"facet_iri": XSD + name, "record": "facet_semantic", "schema_version": 1, "value": value}

    def literal(datatype, lexical, comparison, identity, language=None):
        return {"comparison": comparison, "compatibility": "owl2", "data_identity": identity,
                "datatype_iri": datatype, "language": language, "lexical_form": lexical,
                "record": "literal_semantic", "schema_version": 1}

    model = {"data_ranges": [rng("union", operands=[rng("restriction", XSD + "integer",
                                                        [facet("minInclusive", integer_literal(5))]),
                                                    rng("datatype", XSD + "string")]),
                             rng("enumeration", values=[integer_literal(42)]),
                             rng("datatype", "urn:custom")],
             "definitions": [{"data_range": rng("datatype", XSD + "string"), "datatype_iri": "urn:custom",
                              "record": "datatype_definition_semantic", "schema_version": 1}],
             "record": "datatype_semantic_model", "schema_version": 1}
    empty = {"data_ranges": [], "definitions": [], "record": "datatype_semantic_model", "schema_version": 1}
    literals = {
        "literal_date_time": literal(XSD + "dateTime", "x", ["date-time-comparison-v1", "+1", "+1", 60],
                                     ["date-time-identity-v1", "+1", "+1", 60, False]),
        "literal_double": literal(XSD + "double", "-0", ["ieee-comparison-v1", "float64", "finite", "+0", "+1"],
                                  ["ieee-identity-v1", "float64", "8000000000000000"]),
        "literal_integer": integer_literal(42),
        "literal_text": literal("http://www.w3.org/1999/02/22-rdf-syntax-ns#langString", "abc",
                                ["plain-string-comparison-v1", "abc", "en"], ["plain-string-v1", "abc", "en"], "en"),
        "literal_opaque": {"compatibility": "owl2", "datatype_iri": "urn:d", "language": None,
                           "lexical_form": "abc", "opaque_identity": ["opaque-source-literal-v1", "abc", "urn:d", None],
                           "record": "opaque_literal_semantic", "schema_version": 1},
    }
    seeds = {name: b"1" + canonical(value).encode() for name, value in literals.items()}
    seeds["model_empty"] = b"0" + canonical(empty).encode()
    seeds["model_ranges"] = b"0" + canonical(model).encode()
    seeds["model_compiled"] = b"2" + canonical(model).encode()
    return seeds


def scope_maps() -> dict[str, bytes]:
    """A map count, a flag byte (bit k: map k claims 64 bytes more than it
    has), eight bytes of budget, the maps' u16 lengths, then the maps: rows
    of a 32-byte source scope and a 32-byte target scope. The sources differ
    in their first and last bytes, so their order is that of big-endian
    words, not of the last byte."""
    def scope(index, value):
        return bytes(index) + bytes([value]) + bytes(31 - index)

    def seed(maps, inflate=0, budget=1 << 20):
        return (bytes([len(maps), inflate]) + struct.pack("<Q", budget)
                + b"".join(struct.pack("<H", len(m)) for m in maps) + b"".join(maps))

    three_rows = scope(31, 1) + scope(5, 9) + scope(31, 2) + scope(5, 9) + scope(0, 1) + scope(1, 1)
    one_row = scope(1, 1) + scope(0, 3)
    return {
        "identity": seed([scope(3, 4) + scope(3, 4)]),
        "valid": seed([three_rows, one_row, b""]),
        "inflated": seed([three_rows], inflate=1),
        "tight_budget": seed([one_row] * 3, budget=0x108),
    }


def framed(writer: e.DocumentWriter, postings=()) -> bytes:
    columns = writer.finish()
    return (b"".join(struct.pack("<H", len(columns[n])) for n in e.COLUMNS)
            + b"".join(columns[n] for n in e.COLUMNS) + b"".join(struct.pack("<I", i) for i in postings))


def declaration_writer() -> e.DocumentWriter:
    """One class declaration; the entity's IRI is absolute, as the symbol
    checks demand."""
    w = e.DocumentWriter()
    w.root(e.ROOT_AXIOM, w.declaration(w.entity("class", "http://example.org/A")))
    return w


def encoded() -> dict[str, bytes]:
    return {"declaration": framed(declaration_writer()), "mixed": framed(e.mixed_writer())}


def node_tags() -> dict[str, int]:
    """The node tags by name, read from the tag schema's header so that the
    role documents below say what they build."""
    import re
    header = (ROOT / "src" / "encoded" / "tag_schema.hpp").read_text()
    body = header.split("enum class NodeTag", 1)[1].split("};", 1)[0]
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"^\s*(\w+) = (\d+),", body, re.M)}


def role_writer(kind: str) -> e.DocumentWriter:
    """Documents for the role stages: every object and data property axiom
    once (`roles`), annotated axioms with an inverse among disjoint
    properties (`annotated`), and role chains whose inclusions are regular
    (`chains`) or not (`irregular`: a chain through its own super role in
    the middle)."""
    t = node_tags()
    w = e.DocumentWriter()

    def axiom(tag, *fields, annotations=()):
        w.root(e.ROOT_AXIOM, w.add(t[tag], [*fields, w.set(annotations)]))

    if kind == "roles":
        p, q, r = (w.entity("object_property", f"urn:{n}") for n in "pqr")
        d1, d2 = (w.entity("data_property", f"urn:d{n}") for n in (1, 2))
        q_inverse = w.add(t["ObjectInverseOf"], [w.node(q)])
        chain = w.add(t["ObjectPropertyChain"], [w.sequence([p, q])])
        axiom("SubObjectPropertyOf", w.node(p), w.node(q))
        axiom("SubObjectPropertyOf", w.node(chain), w.node(r))
        axiom("EquivalentObjectProperties", w.set([q, r]))
        axiom("DisjointObjectProperties", w.set([p, q_inverse]))
        axiom("InverseObjectProperties", w.node(p), w.node(r))
        axiom("IrreflexiveObjectProperty", w.node(q_inverse))
        axiom("SymmetricObjectProperty", w.node(r))
        axiom("AsymmetricObjectProperty", w.node(p))
        axiom("TransitiveObjectProperty", w.node(q))
        axiom("SubDataPropertyOf", w.node(d1), w.node(d2))
        axiom("EquivalentDataProperties", w.set([d1, d2]))
        axiom("DisjointDataProperties", w.set([d1, d2]))
    elif kind == "annotated":
        d = w.entity("data_property", "urn:d")
        p, q = (w.entity("object_property", f"urn:{n}") for n in "pq")
        label = w.entity("annotation_property", "urn:label")
        note = w.annotation(label, w.anonymous_individual(b"\x01" + bytes(31), b"k"))
        w.root(e.ROOT_AXIOM, w.declaration(d))
        axiom("SubObjectPropertyOf", w.node(q), w.node(p), annotations=[note])
        axiom("DisjointObjectProperties", w.set([p, q, w.add(t["ObjectInverseOf"], [w.node(p)])]),
              annotations=[note])
    else:
        o = [w.entity("object_property", f"urn:o{i:02d}") for i in range(5)]

        def chain(*roles):
            return w.add(t["ObjectPropertyChain"], [w.sequence([o[i] for i in roles])])
        axiom("SubObjectPropertyOf", w.node(o[3]), w.node(o[1]))
        axiom("SubObjectPropertyOf", w.node(chain(0, 3)), w.node(o[4]))
        axiom("SubObjectPropertyOf", w.node(chain(1, 2)), w.node(o[0]))
        if kind == "irregular":
            axiom("SubObjectPropertyOf", w.node(chain(1, 0, 2)), w.node(o[0]))
        axiom("InverseObjectProperties", w.node(o[2]), w.node(o[3]))
        axiom("SymmetricObjectProperty", w.node(o[4]))
        axiom("TransitiveObjectProperty", w.node(o[0]))
    return w


def encoded_symbols() -> dict[str, bytes]:
    """Symbol-target seeds; a posting list selects roots of the document."""
    seeds = encoded()
    seeds["mixed-first-root"] = framed(e.mixed_writer(), [1])
    seeds["mixed-two-roots"] = framed(e.mixed_writer(), [2, 4])
    seeds["roles"] = framed(role_writer("roles"), [1, 3])
    seeds["roles-annotated"] = framed(role_writer("annotated"))
    seeds["role-chains"] = framed(role_writer("chains"))
    seeds["role-chains-irregular"] = framed(role_writer("irregular"))
    return seeds


def cache_session(config: d.Config, metadata: es.Metadata) -> bytes:
    """The fuzz target's header for a session, its package text and its
    canonical template."""
    flags = ((config.timeout is not None) | (config.max_memory_bytes is not None) << 1
             | config.buffer_changes << 2 | config.disjunction_learning << 3
             | config.force_quasi_order_classification << 4 | config.deterministic << 5)
    package = metadata.package_version.encode("utf-8")
    header = (struct.pack("<dQIB", config.timeout or 0.0, config.max_memory_bytes or 0, config.passthrough, flags)
              + bytes([d.BACKENDS.index(config.backend), d.BLOCKING.index(config.blocking),
                       d.EXISTENTIALS.index(config.existentials), d.FRESH_ENTITIES.index(config.fresh_entities),
                       d.INDIVIDUAL_GROUPING.index(config.individual_grouping),
                       d.UNSUPPORTED_DATATYPES.index(config.unsupported_datatypes), len(package),
                       metadata.api[1], metadata.wire[1]])
              + struct.pack("<H", metadata.model_schema))
    return header + package + es.compiler_cache_template(metadata, config)


def compiler_cache_template() -> dict[str, bytes]:
    def metadata(package="0.2.0", api_minor=2, wire_minor=2, model=2):
        return es.Metadata(api=(0, api_minor), wire=(1, wire_minor), model_schema=model, package_version=package)

    sessions = {
        "defaults": (d.Config(), metadata()),
        "thirty-seconds": (d.Config(timeout=30.0, max_memory_bytes=1 << 30, passthrough=4), metadata()),
        "ten-microseconds": (d.Config(timeout=1e-05, buffer_changes=True, deterministic=True), metadata()),
        "large-timeout": (d.Config(timeout=1.5e16, backend="verify", blocking="ancestor",
                                   existentials="individual_reuse"), metadata("1.0.0rc1", 7, 9, 300)),
        "fractional-timeout": (d.Config(timeout=0.00012345, fresh_entities="allow", individual_grouping="by_name",
                                        unsupported_datatypes="ignore_with_warning", disjunction_learning=True,
                                        force_quasi_order_classification=True), metadata("é\"\\\n")),
    }
    return {name: cache_session(config, m) for name, (config, m) in sessions.items()}


def encoded_session() -> dict[str, bytes]:
    """Choices for the document generator of the session target: nothing
    (the smallest document, one slice), every byte value once, a fixed
    pseudo-random run that cuts the document in two, and an anonymous
    individual asserted to be of an ObjectOneOf without members, which the
    compile once took for a nominal and failed on."""
    import random
    rng = random.Random(39)
    return {"empty": b"", "counting": bytes(range(256)),
            "mixed": bytes(rng.randrange(256) for _ in range(512)),
            "empty-enumeration": b"\x6b" + b"\xe0" * 70}


def corpora() -> tuple[dict[str, dict[str, bytes]], dict[str, dict[str, bytes]]]:
    """The corpora written whole (the folder holds exactly these files) and
    the seeds written into folders that hold others too."""
    whole = {"session_reasoning": session_reasoning(), "session_check": session_check(),
             "state_trace": state_trace(), "json_canonical": json_canonical(), "xml_literal": xml_literal(),
             "xsd_pattern": xsd_pattern(), "literal_identity": literal_identity(),
             "datatype_payload": datatype_payload(), "scope_maps": scope_maps(),
             "compiler_cache_template": compiler_cache_template(), "encoded_session": encoded_session()}
    whole["encoded_columns"] = encoded()
    whole["encoded_symbols"] = encoded_symbols()
    named: dict[str, dict[str, bytes]] = {}
    return whole, named


def main() -> None:
    whole, named = corpora()
    for target, files in whole.items():
        folder = ROOT / "fuzz" / "seeds" / target
        folder.mkdir(parents=True, exist_ok=True)
        for stale in folder.iterdir():
            stale.unlink()
        for name, data in files.items():
            (folder / name).write_bytes(data)
    for target, files in named.items():
        for name, data in files.items():
            (ROOT / "fuzz" / "seeds" / target / name).write_bytes(data)

if __name__ == "__main__":
    main()
