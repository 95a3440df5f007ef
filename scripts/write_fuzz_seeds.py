"""Writes the seed corpora of the session and state-trace fuzz targets.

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
  u32 root indices may follow); only the seeds named here are rewritten.
- ``compiler_cache_template``: a session header (configuration and core
  contract), a package text and that session's canonical compiler-cache
  template, as written by the Python layer's writer.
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


def corpora() -> tuple[dict[str, dict[str, bytes]], dict[str, dict[str, bytes]]]:
    """The seeds by target: targets whose folder holds exactly these seeds,
    and targets of which only the seeds named here are written."""
    whole = {"session_reasoning": session_reasoning(), "session_check": session_check(),
             "state_trace": state_trace(), "compiler_cache_template": compiler_cache_template()}
    named = {target: encoded() for target in ("encoded_columns", "encoded_symbols")}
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
